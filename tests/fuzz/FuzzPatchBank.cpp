// Any text is rejected by the patch bank reader with a message that names the file, or read,
// written and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/PatchBank.h"
#include "synth/Patch.h"

using namespace tallisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PatchBank bank;
    std::string error;
    if (!readPatchBank(text, "fuzz.toml", bank, error)) {
        if (error.rfind("fuzz.toml:", 0) != 0)
            __builtin_trap();
        return 0;
    }
    for (const BankPatch& p : bank.patches)
        if (p.bytes.size() != PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(p.bytes[MOD_COUNT_INDEX]))
            __builtin_trap();
    std::string written;
    if (!writePatchBank(bank, written, error))
        __builtin_trap();
    PatchBank again;
    if (!readPatchBank(written, "again.toml", again, error))
        __builtin_trap();
    if (again.globals != bank.globals || again.speechTexts != bank.speechTexts ||
        again.patches.size() != bank.patches.size())
        __builtin_trap();
    for (size_t i = 0; i < bank.patches.size(); ++i)
        if (again.patches[i].program != bank.patches[i].program || again.patches[i].name != bank.patches[i].name ||
            again.patches[i].bytes != bank.patches[i].bytes)
            __builtin_trap();
    return 0;
}
