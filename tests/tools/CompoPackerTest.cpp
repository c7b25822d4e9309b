// The compo packer's coder, branch filter and checksum, which the unpacker shares; and its
// refusals of programs it was not built for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compo/PackedFormat.h"
#include "tools/CompoPacker.h"

using namespace tallisk;

namespace {

std::vector<uint8_t> pseudoRandom(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return bytes;
}

std::vector<uint8_t> text(const std::string& s, int times)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < times; ++i)
        bytes.insert(bytes.end(), s.begin(), s.end());
    return bytes;
}

TEST(CompoCoder, DecodesWhatItCodedAndCodesRepetitionSmall)
{
    const CmParams params = tuneParams(text("mov eax, [ebx+4]\n", 50));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        size_t maxCoded;  // well above what a working model needs
    };
    const Case cases[] = {
        {"empty", {}, 16},
        {"one byte", {0xE8}, 16},
        {"zeros", std::vector<uint8_t>(65536, 0), 64},
        {"all ones", std::vector<uint8_t>(4096, 0xFF), 64},
        // Noise grows by about a fifth: the model trusts its contexts, which code is full of.
        {"random", pseudoRandom(20000, 7), 25000},
        {"repeated text", text("Under a Silver Sky; ", 400), 400},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> coded = cmEncode(c.data, params);
        EXPECT_LE(coded.size(), c.maxCoded) << c.name;
        EXPECT_EQ(cmDecode(coded, uint32_t(c.data.size()), params), c.data) << c.name;
    }
}

TEST(CompoCoder, BranchTargetsComeBackAndATruncatedCallIsLeftAlone)
{
    std::vector<uint8_t> code = pseudoRandom(4000, 3);
    code[3990] = 0xE8;
    code.resize(3994);  // a call without its whole displacement at the end
    std::vector<uint8_t> converted = code;
    convertBranches(converted.data(), 0, uint32_t(converted.size()), true);
    EXPECT_NE(converted, code);
    EXPECT_EQ(std::vector<uint8_t>(converted.end() - 4, converted.end()), std::vector<uint8_t>(code.end() - 4, code.end()));
    convertBranches(converted.data(), 0, uint32_t(converted.size()), false);
    EXPECT_EQ(converted, code);
}

TEST(CompoChecksum, AnyOneChangedByteChangesIt)
{
    std::vector<uint8_t> bytes = pseudoRandom(300, 11);
    const uint32_t sum = packedChecksum(bytes.data(), uint32_t(bytes.size()));
    for (size_t at = 0; at < bytes.size(); ++at)
        for (int flip : {0x01, 0x80, 0xFF}) {
            bytes[at] ^= uint8_t(flip);
            EXPECT_NE(packedChecksum(bytes.data(), uint32_t(bytes.size())), sum) << at;
            bytes[at] ^= uint8_t(flip);
        }
}

TEST(CompoPack, RefusesWhatTheCompoBuildDidNotMake)
{
    const std::vector<uint8_t> notAProgram = text("MZ but nothing more", 10);
    std::vector<uint8_t> packed;
    CompoSizes sizes;
    std::string error;
    EXPECT_FALSE(packCompo(notAProgram, notAProgram, compoPayload({1, 2, 3}, "t"), packed, sizes, error));
    EXPECT_NE(error.find("not the 32-bit Windows program"), std::string::npos) << error;
    EXPECT_TRUE(packed.empty());
}

TEST(CompoPayload, EndsWithTheTitleAndImageSizes)
{
    const std::vector<uint8_t> payload = compoPayload({9, 8, 7}, "ab");
    const std::vector<uint8_t> expected = {9, 8, 7, 'a', 'b', 0, 3, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(payload, expected);
}

} // namespace
