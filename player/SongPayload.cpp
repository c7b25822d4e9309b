// The packed song's header, the end of an ELF or a Windows (PE) program, and the checks on
// what a program carries.
#include "player/SongPayload.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#if __has_include(<elf.h>)
#include <elf.h>
#endif

#include "synth/LittleEndian.h"

namespace {

constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

uint64_t readLe64(const uint8_t* p) { return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32; }

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}
void putU64(std::vector<uint8_t>& out, size_t at, uint64_t v)
{
    putU32(out, at, uint32_t(v));
    putU32(out, at + 4, uint32_t(v >> 32));
}

// The end of a table of `count` entries of `entrySize` bytes at `offset`; false past `size`.
bool tableEnd(uint64_t offset, uint64_t count, uint64_t entrySize, size_t size, uint64_t& end)
{
    if (offset > size || count > (size - offset) / (entrySize == 0 ? 1 : entrySize))
        return false;
    end = offset + count * entrySize;
    return true;
}

} // namespace

namespace {

struct PackMark {
    uint8_t bytes[PACK_MARK_BYTES];
};
// Consteval, so that no build keeps a second copy of the plain bytes (a debug build emits
// the code and data of a constexpr helper), and the mark lies in the program only once.
consteval PackMark plainMark()
{
    return {{'Q', 'V', 'P', 'A', 'C', 'K', 'M', 'A', 'R', 'K', 0xA7, 0x3C, 0x91, 0x5E, 0x02, 0}};
}
consteval PackMark invertedMark()
{
    PackMark inverted = plainMark();
    for (uint8_t& b : inverted.bytes)
        b = uint8_t(~b);
    return inverted;
}
// What findPackMark looks for, inverted, for the same reason.
constexpr PackMark INVERTED_MARK = invertedMark();

} // namespace

// Volatile: the program reads the byte its file holds, which pack may have changed.
extern "C" __attribute__((used)) const volatile PackMark talliskPackMark = plainMark();

bool findPackMark(const uint8_t* file, size_t size, size_t& at)
{
    size_t found = 0;
    for (size_t i = 0; i + PACK_MARK_BYTES <= size; ++i) {
        size_t k = 0;
        while (k + 1 < PACK_MARK_BYTES && uint8_t(~file[i + k]) == INVERTED_MARK.bytes[k])
            ++k;
        if (k + 1 == PACK_MARK_BYTES) {
            at = i;
            ++found;
        }
    }
    return found == 1;
}

bool packMarkSet() { return talliskPackMark.bytes[PACK_MARK_BYTES - 1] != 0; }

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

// A Windows program ends after the last of its headers, its sections' raw data, its
// signature (which the security directory places by file offset) and its COFF symbols.
bool peProgramEnd(const uint8_t* file, size_t size, size_t& end, std::string& error)
{
    constexpr size_t DOS_HEADER = 64, COFF_HEADER = 24, SECTION_HEADER = 40;
    if (size < DOS_HEADER) {
        error = "not a Windows program: shorter than its DOS header";
        return false;
    }
    const uint64_t pe = readLe32(file + 0x3C);
    if (pe > size || size - pe < COFF_HEADER || std::memcmp(file + pe, "PE\0\0", 4) != 0) {
        error = "not a Windows program: no PE header";
        return false;
    }
    const uint8_t* coff = file + pe + 4;
    const uint32_t sections = readLe16(coff + 2);
    const uint64_t symbols = readLe32(coff + 8), symbolCount = readLe32(coff + 12);
    const uint32_t optionalBytes = readLe16(coff + 16);
    const uint64_t optional = pe + COFF_HEADER;
    uint64_t last = 0;
    if (!tableEnd(optional + optionalBytes, sections, SECTION_HEADER, size, last) || optionalBytes < 64) {
        error = "the PE header's section table runs past the file's end";
        return false;
    }
    const uint8_t* opt = file + optional;
    const uint32_t magic = readLe16(opt);
    const uint64_t headers = readLe32(opt + 60);  // SizeOfHeaders, in both forms
    if (headers > size) {
        error = "the PE headers run past the file's end";
        return false;
    }
    last = std::max(last, headers);
    // The security directory, the fifth data directory, after 96 or 112 bytes of fields.
    const uint64_t directories = magic == 0x20B ? 112 : 96;
    if (optionalBytes >= directories + 5 * 8) {
        const uint64_t at = readLe32(opt + directories + 32), bytes = readLe32(opt + directories + 36);
        if (at != 0 && bytes != 0) {
            if (at > size || bytes > size - at) {
                error = "the PE signature runs past the file's end";
                return false;
            }
            last = std::max(last, at + bytes);
        }
    }
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t* section = file + optional + optionalBytes + i * SECTION_HEADER;
        const uint64_t bytes = readLe32(section + 16), at = readLe32(section + 20);
        if (bytes == 0)
            continue;  // uninitialised data: nothing in the file
        if (at > size || bytes > size - at) {
            error = "PE section " + std::to_string(i) + " runs past the file's end";
            return false;
        }
        last = std::max(last, at + bytes);
    }
    if (symbols != 0) {
        uint64_t strings = 0;
        if (!tableEnd(symbols, symbolCount, 18, size, strings) || size - strings < 4 ||
            readLe32(file + strings) > size - strings) {
            error = "the PE symbol table runs past the file's end";
            return false;
        }
        last = std::max(last, strings + readLe32(file + strings));
    }
    end = size_t(last);
    return true;
}

} // namespace

bool programEnd(const uint8_t* file, size_t size, size_t& end, std::string& error)
{
    if (size >= 2 && file[0] == 'M' && file[1] == 'Z')
        return peProgramEnd(file, size, end, error);
#if __has_include(<elf.h>)
    Elf64_Ehdr header;
    if (size < sizeof header || std::memcmp(file, ELFMAG, SELFMAG) != 0) {
        error = "not an ELF program";
        return false;
    }
    std::memcpy(&header, file, sizeof header);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf64_Phdr)) ||
        (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr))) {
        error = "not a 64-bit little-endian ELF program";
        return false;
    }
    uint64_t last = sizeof header, tableLast = 0;
    if (!tableEnd(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), size, tableLast) ||
        !tableEnd(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), size, last)) {
        error = "the ELF header's tables run past the file's end";
        return false;
    }
    last = std::max(last, tableLast);
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, file + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
            error = "ELF segment " + std::to_string(i) + " runs past the file's end";
            return false;
        }
        last = std::max(last, segment.p_offset + segment.p_filesz);
    }
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, file + header.e_shoff + i * sizeof section, sizeof section);
        if (section.sh_type == SHT_NOBITS)
            continue;
        if (section.sh_offset > size || section.sh_size > size - section.sh_offset) {
            error = "ELF section " + std::to_string(i) + " runs past the file's end";
            return false;
        }
        last = std::max(last, section.sh_offset + section.sh_size);
    }
    end = size_t(last);
    return true;
#else
    error = "not a Windows program";
    return false;
#endif
}

std::vector<uint8_t> encodePayload(const SongPayload& payload)
{
    const size_t imageBytes = payload.image.size(), titleBytes = payload.title.size();
    std::vector<uint8_t> out(PAYLOAD_HEADER_BYTES + imageBytes + titleBytes + payload.webAddress.size());
    std::memcpy(out.data(), PAYLOAD_MAGIC, sizeof PAYLOAD_MAGIC);
    putU32(out, 8, PAYLOAD_VERSION);
    putU64(out, 16, imageBytes);
    putU32(out, 24, uint32_t(titleBytes));
    putU32(out, 28, uint32_t(payload.webAddress.size()));
    uint8_t* body = out.data() + PAYLOAD_HEADER_BYTES;
    std::copy(payload.image.begin(), payload.image.end(), body);
    std::copy(payload.title.begin(), payload.title.end(), body + imageBytes);
    std::copy(payload.webAddress.begin(), payload.webAddress.end(), body + imageBytes + titleBytes);
    putU32(out, 12, crc32(out.data() + 16, out.size() - 16));
    return out;
}

bool decodePayload(const uint8_t* data, size_t size, SongPayload& payload, std::string& error)
{
    if (size < PAYLOAD_HEADER_BYTES) {
        error = "the packed song is truncated: " + std::to_string(size) + " bytes, less than its " +
                std::to_string(PAYLOAD_HEADER_BYTES) + "-byte header";
        return false;
    }
    if (std::memcmp(data, PAYLOAD_MAGIC, sizeof PAYLOAD_MAGIC) != 0) {
        error = "the " + std::to_string(size) + " bytes appended to this program are not a packed song (no header)";
        return false;
    }
    const uint32_t version = readLe32(data + 8);
    if (version != PAYLOAD_VERSION) {
        error = "the packed song has layout version " + std::to_string(version) + ", this program reads version " +
                std::to_string(PAYLOAD_VERSION);
        return false;
    }
    const uint64_t imageBytes = readLe64(data + 16), titleBytes = readLe32(data + 24), webBytes = readLe32(data + 28);
    const uint64_t body = size - PAYLOAD_HEADER_BYTES;
    // Each length is bounded before the sum is taken, which then cannot wrap.
    if (imageBytes > MAX_PAYLOAD_IMAGE || titleBytes > MAX_PAYLOAD_TEXT || webBytes > MAX_PAYLOAD_TEXT ||
        imageBytes + titleBytes + webBytes != body) {
        // Compared part by part, as a damaged length near 2^64 would make the sum wrap.
        const bool longer = imageBytes > body || titleBytes + webBytes > body - imageBytes;
        error = "the packed song is " + std::string(longer ? "truncated" : "damaged") + ": its header (at byte 16) announces " +
                std::to_string(imageBytes) + " image bytes, " + std::to_string(titleBytes) + " title bytes and " +
                std::to_string(webBytes) + " web address bytes, and " + std::to_string(body) + " bytes follow it";
        return false;
    }
    const uint32_t stored = readLe32(data + 12), computed = crc32(data + 16, size - 16);
    if (stored != computed) {
        char text[96];
        std::snprintf(text, sizeof text, "its CRC-32 is %08X, the header (at byte 12) says %08X", computed, stored);
        error = "the packed song is damaged: " + std::string(text);
        return false;
    }
    const uint8_t* at = data + PAYLOAD_HEADER_BYTES;
    payload.image.assign(at, at + imageBytes);
    payload.title.assign(reinterpret_cast<const char*>(at + imageBytes), titleBytes);
    payload.webAddress.assign(reinterpret_cast<const char*>(at + imageBytes + titleBytes), webBytes);
    for (const std::string* text : {&payload.title, &payload.webAddress}) {
        const std::string fault = checkPayloadText(*text);
        if (!fault.empty()) {
            error = "the packed song's " + std::string(text == &payload.title ? "title" : "web address") + " " + fault;
            return false;
        }
    }
    return true;
}

std::string checkPayloadText(const std::string& text)
{
    if (text.size() > MAX_PAYLOAD_TEXT)
        return "is " + std::to_string(text.size()) + " bytes long, more than " + std::to_string(MAX_PAYLOAD_TEXT);
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        if (lead < 0x20 || lead == 0x7F)
            return "holds a control character at byte " + std::to_string(i);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = length != 0 && i + length <= text.size() && !(length == 2 && lead < 0xC2);
        for (size_t k = 1; whole && k < length; ++k)
            whole = (uint8_t(text[i + k]) & 0xC0) == 0x80;
        if (!whole)
            return "is not UTF-8 at byte " + std::to_string(i);
        i += length;
    }
    return {};
}
