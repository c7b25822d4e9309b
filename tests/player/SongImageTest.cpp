// Layout of the song image: what the builder writes and what parse records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/ImageBuilder.h"
#include "player/SongImage.h"
#include "player/StepTrace.h"

namespace {

std::vector<uint8_t> bytes(const std::vector<uint8_t>& image, size_t from, size_t count)
{
    return std::vector<uint8_t>(image.begin() + long(from), image.begin() + long(from + count));
}

TEST(SongImage, HeaderAndFirstTempoEventAsStored)
{
    ImageBuilder b;
    b.endTick = 61441;
    b.tempo(0, 428571, 4, 4, 8);
    std::vector<uint8_t> image = b.build();
    const std::vector<uint8_t> expected = {0x60, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x1B, 0x8A, 0x06, 0x00, 0x04, 0x04, 0x08};
    EXPECT_EQ(bytes(image, 0, 22), expected);

    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    EXPECT_EQ(song.timeDivision, 96u);
    EXPECT_EQ(song.tickDivisor, 960000u);
    EXPECT_EQ(song.endTick, 61441u);
    EXPECT_EQ(song.tempo.count, 1u);
    EXPECT_EQ(song.tempo.microsecondsPerQuarter(0), 428571u);
    EXPECT_EQ(song.channels[0].notes.data, image.data() + 22 + 4);  // channel 0 starts at offset 22
}

// Seven note events whose stored differences wrap around modulo 256.
TEST(SongImage, NoteStreamPlanesAndTheirDecoding)
{
    ImageBuilder b;
    b.endTick = 20000;
    b.note(0, 12312, 84, 94).note(0, 12312, 72, 94).note(0, 12312, 79, 94);
    b.note(0, 12315, 79, 0).note(0, 12315, 72, 0).note(0, 12315, 84, 0);
    b.note(0, 12336, 84, 94);
    std::vector<uint8_t> image = b.build();

    const std::vector<uint8_t> planes = {
        24, 0, 0, 3, 0, 0, 21,     // delta bits 0-7
        48, 0, 0, 0, 0, 0, 0,      // delta bits 8-15
        0, 0, 0, 0, 0, 0, 0,       // delta bits 16-23
        84, 244, 7, 0, 249, 12, 0, // note differences
        94, 0, 0, 162, 0, 0, 94,   // velocity differences
    };
    ASSERT_EQ(readLe32(image.data() + 12), 7u);
    EXPECT_EQ(bytes(image, 16, planes.size()), planes);

    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    const std::vector<std::string> expected = {
        "tick=12312 next=689 midi=90 54 5E 48 5E 4F 5E FD",
        "tick=12315 next=4823 midi=90 4F 00 48 00 54 00 FD",
        "tick=12336 next=0 midi=90 54 5E FD",
    };
    EXPECT_EQ(traceSong(song, 44100), expected);
}

TEST(SongImage, ChannelWithoutNotesIsFourBytes)
{
    ImageBuilder b;
    b.note(2, 0, 60, 100);
    std::vector<uint8_t> image = b.build();
    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    // Channels 0 and 1 are a zero count each, so channel 2's note stream follows at 12 + 8 + 4.
    EXPECT_EQ(song.channels[2].notes.data, image.data() + 24);
    EXPECT_EQ(song.channels[0].notes.count, 0u);
    EXPECT_EQ(song.channels[2].programs.count, 0u);
}

TEST(SongImage, EachStreamUsesItsOwnCountAsPlaneLength)
{
    ImageBuilder b;
    for (uint8_t p = 0; p < 5; ++p)
        b.program(3, p * 10u, p);
    for (uint8_t k = 0; k < 3; ++k)
        b.bend(3, k * 7u, k, uint8_t(64 + k));
    b.note(3, 0, 60, 1);
    SongImage song;
    std::vector<uint8_t> image = b.build();
    ASSERT_TRUE(song.parse(image.data()));
    const ChannelStreams& c = song.channels[3];
    EXPECT_EQ(c.programs.count, 5u);
    EXPECT_EQ(c.bends.count, 3u);
    EXPECT_EQ(c.programs.delta(4), 10u);
    EXPECT_EQ(c.programs.value(0, 4), 1u);  // difference of program 4 from 3
    EXPECT_EQ(c.bends.delta(2), 7u);
    EXPECT_EQ(c.bends.value(1, 0), 64u);
}

TEST(SongImage, BlockSizeLimits)
{
    struct Case {
        size_t globalSize;
        size_t patchMapPadding;  // bytes after the one 90-byte patch and its table
        bool parses;
    };
    const size_t fullPatchMap = MAX_PATCH_MAP - 4 - 90;
    const Case cases[] = {
        {MAX_GLOBAL_BLOCK, 0, true},
        {MAX_GLOBAL_BLOCK + 1, 0, false},
        {22, fullPatchMap, true},
        {22, fullPatchMap + 1, false},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        b.globals.assign(c.globalSize, 0);
        b.patches[0].resize(90 + c.patchMapPadding);
        std::vector<uint8_t> image = b.build();
        SongImage song;
        EXPECT_EQ(song.parse(image.data()), c.parses) << c.globalSize << " " << c.patchMapPadding;
    }
}

TEST(SongImage, SpeechBlockSizesAndDefaults)
{
    // A block of exactly `size` bytes holding one text at offset 8.
    auto imageWithSpeech = [](uint32_t size) {
        ImageBuilder b;
        std::vector<uint8_t> image = b.build();
        image.resize(image.size() - 4);  // drop the empty speech block
        std::vector<uint8_t> block(size, 'a');
        if (size >= 9) {
            const uint8_t head[] = {1, 0, 0, 0, 8, 0, 0, 0};
            std::memcpy(block.data(), head, 8);
            block[size - 1] = 0;
        }
        for (int i = 0; i < 4; ++i)
            image.push_back(uint8_t(size >> (8 * i)));
        image.insert(image.end(), block.begin(), block.end());
        return image;
    };
    for (uint32_t size : {0u, 8192u}) {
        std::vector<uint8_t> image = imageWithSpeech(size);
        SongImage song;
        ASSERT_TRUE(song.parse(image.data()));
        EXPECT_EQ(song.speechTextCount, 0u);
        for (const char* text : song.speechTexts)
            ASSERT_STREQ(text, " ") << size;
    }
    std::vector<uint8_t> image = imageWithSpeech(MAX_SPEECH_BLOCK);
    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    EXPECT_EQ(song.speechTextCount, 1u);
    EXPECT_EQ(std::strlen(song.speechTexts[0]), MAX_SPEECH_BLOCK - 9);
    EXPECT_EQ(song.speechTexts[1], nullptr);
}

TEST(SongImage, SpeechTextCountZeroKeepsTheTable)
{
    ImageBuilder first;
    first.speechTexts = {"ah", "oh"};
    std::vector<uint8_t> a = first.build();
    SongImage song;
    ASSERT_TRUE(song.parse(a.data()));

    std::vector<uint8_t> b = ImageBuilder{}.build();
    b.resize(b.size() - 4);
    const uint8_t zeroCount[] = {4, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), zeroCount, zeroCount + 8);
    ASSERT_TRUE(song.parse(b.data()));
    EXPECT_STREQ(song.speechTexts[0], "ah");
    EXPECT_STREQ(song.speechTexts[1], "oh");
}

} // namespace
