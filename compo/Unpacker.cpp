// The packed program's own code: reads the coded bytes after its end, checks them, decodes
// the program into its arena at the address it was linked for, binds its imports and
// starts it with the song's payload behind it.
#include <windows.h>

#include "compo/PackedFormat.h"

namespace tallisk {

// Uninitialized and executable, in one section that gc keeps as a whole: the model's
// table, the file, then the room where the program goes (the packer checks that it fits).
__asm__(".section .arena,\"bwx\"\n\t.balign 4096\n\t.globl _compoTable\n_compoTable:\n\t.space 0x800000\n"
        "\t.globl _compoFile\n_compoFile:\n\t.space 0x400000\n\t.space 0x1800000\n\t.text");
extern "C" uint8_t compoTable[];
extern "C" uint8_t compoFile[];

namespace {

constexpr DWORD MAX_FILE = 0x400000;

// Silently, as a program with no window yet: its status, 1, is the message.
[[noreturn]] void refuse() { ExitProcess(1); }

} // namespace

extern "C" void __stdcall unpackStart()
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    HANDLE file = CreateFileA(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD size = 0;
    ReadFile(file, compoFile, MAX_FILE, &size, nullptr);
    // The header sits where the packer wrote its offset, in the file's last four bytes.
    const uint32_t at = size >= 4 ? *reinterpret_cast<const uint32_t*>(compoFile + size - 4) : 0;
    if (at + sizeof(PackedHeader) + 4 > size)
        refuse();
    const auto& header = *reinterpret_cast<const PackedHeader*>(compoFile + at);
    if (header.magic != PACKED_MAGIC || packedChecksum(compoFile + at + 8, size - at - 8) != header.checksum)
        refuse();

    const uint8_t* in = compoFile + at + sizeof(PackedHeader);
    uint8_t* out = reinterpret_cast<uint8_t*>(header.destination);
    ContextModel model;
    model.table = compoTable;
    model.params = &header.params;
    cmDecodeBytes(model, in, out, header.size);
    convertBranches(out, header.codeStart, header.codeEnd, false);

    auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(header.imports);
    const uint32_t base = header.destination - 0x1000;
    for (; descriptor->Name != 0; ++descriptor) {
        const HMODULE library = LoadLibraryA(reinterpret_cast<const char*>(base + descriptor->Name));
        auto* slot = reinterpret_cast<uint32_t*>(base + descriptor->FirstThunk);
        for (; *slot != 0; ++slot)
            *slot = uint32_t(GetProcAddress(library, reinterpret_cast<const char*>(base + *slot + 2)));
    }
    reinterpret_cast<void(__stdcall*)(const uint8_t*)>(header.entry)(out + header.size);
}

}  // namespace tallisk
