// The packed song's header and checks: the round trip, every truncation and every flipped byte
// refused, the label texts allowed, the end of an ELF program; and the program's choice of song.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/ShellSongImage.h"
#include "data/DemoSong.h"
#include "data/EmbeddedSong.h"
#include "player/SongPayload.h"

using namespace tallisk;

namespace {

SongPayload demoPayload()
{
    // The title holds an en dash, three bytes in UTF-8, so its length in bytes (15) differs from
    // its length in characters (13). A length field counted in characters would break the round
    // trip.
    return {buildDemoSong(), "Demo \xE2\x80\x93 packed", "www.example.org/demo"};
}

std::vector<uint8_t> ownFile()
{
    // On Linux this link leads to the running test program, which gives a real ELF file without a
    // fixture on disk. If it cannot be read the vector is empty, and the caller must check for
    // that.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of its own in the temporary folder, removed at the end of the test.
struct ScratchFile {
    std::filesystem::path path;
    // The process id in the name keeps test programs running at the same time off each other's
    // files.
    explicit ScratchFile(const std::string& name, const std::vector<uint8_t>& bytes)
        : path(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name))
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the constructor returns.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~ScratchFile() { std::filesystem::remove(path); }
};

} // namespace

TEST(SongPayload, CrcIsTheCommonCrc32)
{
    const std::string check = "123456789";
    // The standard check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // Continued over two parts, the same as over the whole.
    const auto* p = reinterpret_cast<const uint8_t*>(check.data());
    // The inner call covers the first four bytes, and its result is the start value for the other
    // five. Callers can thus checksum separate blocks without joining them.
    EXPECT_EQ(crc32(p + 4, 5, crc32(p, 4)), 0xCBF43926u);
}

TEST(SongPayload, RoundTrip)
{
    // The second payload has no texts, so both text lengths are zero and the image ends the data.
    for (const SongPayload& original : {demoPayload(), SongPayload{buildDemoSong(), "", ""}}) {
        const std::vector<uint8_t> bytes = encodePayload(original);
        ASSERT_EQ(bytes.size(), PAYLOAD_HEADER_BYTES + original.image.size() + original.title.size() + original.webAddress.size());
        SongPayload decoded;
        std::string error;
        ASSERT_TRUE(decodePayload(bytes.data(), bytes.size(), decoded, error)) << error;
        EXPECT_EQ(decoded.image, original.image);
        EXPECT_EQ(decoded.title, original.title);
        EXPECT_EQ(decoded.webAddress, original.webAddress);
    }
}

TEST(SongPayload, EveryTruncationIsRefused)
{
    const std::vector<uint8_t> bytes = encodePayload(demoPayload());
    // Runs from no bytes at all to one byte short. Even a piece too small to hold the header must
    // be called truncated, not something else.
    for (size_t size = 0; size < bytes.size(); ++size) {
        SongPayload decoded;
        std::string error;
        ASSERT_FALSE(decodePayload(bytes.data(), size, decoded, error)) << size;
        EXPECT_NE(error.find("truncated"), std::string::npos) << size << ": " << error;
    }
}

TEST(SongPayload, EveryFlippedByteIsRefused)
{
    const std::vector<uint8_t> original = encodePayload(demoPayload());
    for (size_t at = 0; at < original.size(); ++at) {
        std::vector<uint8_t> bytes = original;
        // One changed bit per round, in the header, the image, the texts and the stored checksum
        // alike. Which check catches it depends on the place, so only a refusal with some text is
        // required.
        bytes[at] ^= 0x01;
        SongPayload decoded;
        std::string error;
        ASSERT_FALSE(decodePayload(bytes.data(), bytes.size(), decoded, error)) << "byte " << at;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SongPayload, ErrorsNameTheFault)
{
    struct Case {
        size_t at;
        uint8_t flip;  // the bits changed
        const char* expected;
    };
    // Each flip is XORed into one byte. At 8, 0x03 turns version 1 into 2. At 23 it sets the top
    // bit of the image's eight-byte length, far beyond the data. At 24 the title's length goes
    // from 15 to 15 + 192 = 207, while just 35 bytes of text follow; that must be reported as
    // truncated although it also exceeds the 200 bytes a text may have.
    const Case cases[] = {
        {0, 0x01, "not a packed song"},
        {8, 0x03, "layout version 2"},
        {16, 0x01, "damaged: its header (at byte 16) announces"},  // the image's length, one less
        {23, 0x80, "truncated: its header (at byte 16) announces"},
        {24, 0xC0, "truncated"},  // the title's length, beyond what follows
        {40, 0xFF, "damaged: its CRC-32 is"},
    };
    const std::vector<uint8_t> original = encodePayload(demoPayload());
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = original;
        bytes[c.at] ^= c.flip;
        SongPayload decoded;
        std::string error;
        EXPECT_FALSE(decodePayload(bytes.data(), bytes.size(), decoded, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << "byte " << c.at << ": " << error;
    }
}

TEST(SongPayload, LabelTexts)
{
    struct Case {
        std::string text;
        const char* fault;  // empty: allowed
    };
    // Positions count bytes from zero and name the start of the bad sequence: the cut one is
    // reported at its lead byte 4, not where the text stops. The overlong pair is a two-byte form
    // of a one-byte character, which UTF-8 forbids.
    const Case cases[] = {
        {"", ""},
        {"Under a Silver Sky", ""},
        {"Demo \xE2\x80\x93 packed \xF0\x9F\x8E\xB5", ""},
        {std::string(MAX_PAYLOAD_TEXT, 'a'), ""},
        {std::string(MAX_PAYLOAD_TEXT + 1, 'a'), "201 bytes long"},
        {"tab\there", "control character at byte 3"},
        {"del\x7F", "control character at byte 3"},
        {"lone \x80", "not UTF-8 at byte 5"},
        {"cut \xE2\x80", "not UTF-8 at byte 4"},
        {"overlong \xC0\xAF", "not UTF-8 at byte 9"},
    };
    for (const Case& c : cases) {
        const std::string fault = checkPayloadText(c.text);
        // The empty expectation needs its own branch, because find("") succeeds in any string and
        // would let a fault pass.
        if (*c.fault == '\0')
            EXPECT_EQ(fault, "") << c.text;
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << ": " << fault;
    }
}

TEST(SongPayload, ProgramEndIsWhereAnAppendedSongBegins)
{
    std::vector<uint8_t> program = ownFile();
    ASSERT_GT(program.size(), 0u);
    size_t end = 0;
    std::string error;
    ASSERT_TRUE(programEnd(program.data(), program.size(), end, error)) << error;
    EXPECT_EQ(end, program.size()) << "the test program carries nothing after its end";

    const std::vector<uint8_t> payload = encodePayload(demoPayload());
    // With a payload appended, the end found must stay where it was. It therefore has to come from
    // the ELF headers, not from the size of the file.
    program.insert(program.end(), payload.begin(), payload.end());
    size_t packedEnd = 0;
    ASSERT_TRUE(programEnd(program.data(), program.size(), packedEnd, error)) << error;
    EXPECT_EQ(packedEnd, end);

    const std::string text = "#!/bin/sh\necho not a program\n";
    EXPECT_FALSE(programEnd(reinterpret_cast<const uint8_t*>(text.data()), text.size(), end, error));
    EXPECT_NE(error.find("not an ELF program"), std::string::npos) << error;
    // Cut inside its section table: refused, not read past the end.
    EXPECT_FALSE(programEnd(program.data(), packedEnd - 1, end, error));
}

// Every program that holds the payload code holds the mark once, unset; pack needs it exactly once.
TEST(SongPayload, ThePackMarkIsFoundOnlyOnce)
{
    std::vector<uint8_t> program = ownFile();
    size_t at = 0;
    ASSERT_TRUE(findPackMark(program.data(), program.size(), at));
    EXPECT_EQ(program[at + PACK_MARK_BYTES - 1], 0);
    EXPECT_FALSE(packMarkSet());
    const std::vector<uint8_t> mark(program.begin() + std::ptrdiff_t(at), program.begin() + std::ptrdiff_t(at + PACK_MARK_BYTES));
    EXPECT_FALSE(findPackMark(program.data(), at + PACK_MARK_BYTES - 1, at));  // cut inside it: none
    program.insert(program.end(), mark.begin(), mark.end());
    EXPECT_FALSE(findPackMark(program.data(), program.size(), at));  // twice
}

// A 64-bit Windows program's bytes, zeros but for its headers: two sections, and optionally
// a signature and COFF symbols, each placed by file offset.
struct PeLayout {
    // Places and sizes in bytes, except symbolCount, which counts entries. A zero place means that
    // the part is absent.
    uint32_t signatureAt, signatureBytes, symbolsAt, symbolCount, stringBytes;
    size_t fileBytes;
};

std::vector<uint8_t> peProgram(const PeLayout& layout)
{
    std::vector<uint8_t> file(layout.fileBytes);
    auto put16 = [&](size_t at, uint32_t v) { file[at] = uint8_t(v), file[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    // The optional header starts at 64 + 24 = 88 and the section table at 88 + 240 = 328. Two
    // entries of 40 bytes end at 408, inside the 0x200 bytes given as the headers' size.
    constexpr size_t PE = 64, OPTIONAL = PE + 24, OPTIONAL_BYTES = 240, SECTIONS = OPTIONAL + OPTIONAL_BYTES;
    file[0] = 'M', file[1] = 'Z';
    put32(0x3C, PE);
    file[PE] = 'P', file[PE + 1] = 'E';
    put16(PE + 4, 0x8664);
    put16(PE + 6, 2);
    put32(PE + 12, layout.symbolsAt);
    put32(PE + 16, layout.symbolCount);
    put16(PE + 20, OPTIONAL_BYTES);
    put16(OPTIONAL, 0x20B);
    put32(OPTIONAL + 60, 0x200);  // the headers' size
    // In a 64-bit optional header the data directories begin at 112 with eight bytes each; the
    // fifth, at 32, is the signature. Unlike the others, its address is a file offset.
    put32(OPTIONAL + 112 + 32, layout.signatureAt);
    put32(OPTIONAL + 112 + 36, layout.signatureBytes);
    // Each entry gives its size in the file at 16 and its file offset at 20. The first section
    // covers 0x200 to 0x300, the second 0x300 to 0x380, so the sections end at 0x380.
    put32(SECTIONS + 16, 0x100), put32(SECTIONS + 20, 0x200);
    put32(SECTIONS + 40 + 16, 0x80), put32(SECTIONS + 40 + 20, 0x300);
    // The string table follows the symbols, 18 bytes each, and starts with its own size. The check
    // keeps that write inside the buffer.
    if (layout.symbolsAt != 0 && layout.symbolsAt + 18 * layout.symbolCount + 4 <= layout.fileBytes)
        put32(layout.symbolsAt + 18 * layout.symbolCount, layout.stringBytes);
    return file;
}

TEST(SongPayload, WindowsProgramEndsAfterSectionsSignatureAndSymbols)
{
    struct Case {
        const char* name;
        PeLayout layout;
        size_t end;  // 0: refused
    };
    // The end is the furthest of the parts: a signature gives 0x380 + 0x40 = 0x3C0. Two symbols
    // take 36 bytes, and the 8 bytes of strings include their four-byte size field. A part
    // reaching past the file, such as 0x380 + 0x400 in 0x500 bytes, is refused. A signature with a
    // size but no place is ignored.
    const Case cases[] = {
        {"sections alone", {0, 0, 0, 0, 0, 0x380}, 0x380},
        {"a payload after the sections", {0, 0, 0, 0, 0, 0x500}, 0x380},
        {"a signature after the sections", {0x380, 0x40, 0, 0, 0, 0x500}, 0x3C0},
        {"COFF symbols and their strings", {0, 0, 0x380, 2, 8, 0x500}, 0x380 + 36 + 8},
        {"cut inside the last section", {0, 0, 0, 0, 0, 0x37F}, 0},
        {"a signature's size without its place", {0, 0x4000, 0, 0, 0, 0x500}, 0x380},
        {"a signature past the end", {0x380, 0x400, 0, 0, 0, 0x500}, 0},
        {"a string table past the end", {0, 0, 0x380, 2, 0x400, 0x500}, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = peProgram(c.layout);
        size_t end = 0;
        std::string error;
        const bool ok = programEnd(file.data(), file.size(), end, error);
        EXPECT_EQ(ok, c.end != 0) << c.name << ": " << error;
        if (ok && c.end != 0) {
            EXPECT_EQ(end, c.end) << c.name;
        }
        if (!ok) {
            EXPECT_NE(error.find("past the file's end"), std::string::npos) << c.name << ": " << error;
        }
    }
    // The text is 30 bytes long, so it ends before 0x3C, where the offset of the PE header would
    // stand. The first two letters alone must not be enough.
    const std::string dos = "MZ, and nothing of a PE header";
    size_t end = 0;
    std::string error;
    EXPECT_FALSE(programEnd(reinterpret_cast<const uint8_t*>(dos.data()), dos.size(), end, error));
    EXPECT_NE(error.find("not a Windows program"), std::string::npos) << error;
}

TEST(ShellSongImage, ChoosesTheNamedImageElseTheEmbeddedSong)
{
    std::string error;
    ASSERT_TRUE(chooseShellSong(nullptr, "www.example.org", error)) << error;
    // Compares addresses, not contents: without a named file the embedded image is used in place.
    EXPECT_EQ(shellSongImage().data, embeddedSongImage());
    EXPECT_EQ(shellLabelText(), "www.example.org");

    const ScratchFile demo("demo.song", buildDemoSong());
    ASSERT_TRUE(chooseShellSong(demo.path.c_str(), "www.example.org", error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(shellSongImage().data, shellSongImage().data + shellSongImage().size), buildDemoSong());
    EXPECT_EQ(shellSongTitle(), demo.path.filename().string());
    // The address passed in belongs to the embedded song. A named file gets none, so its label
    // falls back to the title, which is the file's name.
    EXPECT_EQ(shellSongWebAddress(), "");
    EXPECT_EQ(shellLabelText(), demo.path.filename().string());

    std::vector<uint8_t> cut = buildDemoSong();
    cut.resize(cut.size() / 2);
    const ScratchFile damaged("cut.song", cut);
    EXPECT_FALSE(chooseShellSong(damaged.path.c_str(), "www.example.org", error));
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the file's path.
    EXPECT_EQ(error.rfind(damaged.path.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("(at byte"), std::string::npos) << error;
    EXPECT_FALSE(chooseShellSong("/nonexistent/x.song", "www.example.org", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}
