// The validating load: each fault of an outside image is named with its position.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/DemoSong.h"
#include "player/ImageBuilder.h"
#include "player/SongLoader.h"
#include "player/StepTrace.h"

namespace {

void putU32(std::vector<uint8_t>& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Offset of the patch map's size field in a builder image with an empty speech block.
size_t patchMapAt(const std::vector<uint8_t>& image)
{
    SongImage song;
    song.parse(image.data());
    return size_t(song.patchMap - image.data()) - 4;
}

// Where the blocks of a oneNote() image begin: channel 0 takes 50 bytes, the
// other fifteen a zero count each.
constexpr size_t GLOBAL_AT = 12 + 50 + 15 * 4;
constexpr size_t PATCH_AT = GLOBAL_AT + 4 + 22;
constexpr size_t SPEECH_AT = PATCH_AT + 4 + 4 + 90;

ImageBuilder oneNote()
{
    ImageBuilder b;
    b.endTick = 100;
    b.note(0, 0, 60, 100).note(0, 10, 60, 0);
    return b;
}

struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    const char* message;  // a part of the error
    size_t offset;
    uint32_t rate = 44100;
};

TEST(SongLoader, RejectsEachFaultWithItsPlace)
{
    const Case cases[] = {
        {"header cut short", [] { return std::vector<uint8_t>{0x60, 0, 0, 0, 1}; }, "truncated header", 0},
        {"no time division",
         [] {
             ImageBuilder b = oneNote();
             b.timeDivision = 0;
             return b.build();
         },
         "timeDivision is 0", 0},
        {"time division overflows",
         [] {
             ImageBuilder b = oneNote();
             b.timeDivision = 429497;
             return b.build();
         },
         "overflows 32 bits", 0},
        {"tempo count past the end",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             putU32(image, 8, 0x10000000);
             return image;
         },
         "tempo stream of 268435456 events runs past the end", 12},
        {"tempo factor overflows",
         [] {
             ImageBuilder b = oneNote();
             b.tempo(0, 500000).tempo(5, 9740000);  // 441 * 9740000 > 2^32
             return b.build();
         },
         "tempo event 1: 9740000 microseconds per quarter overflow", 12 + 6 + 4},
        {"tempo fits at 44100 but not at 96000",
         [] {
             ImageBuilder b = oneNote();
             b.tempo(0, 9000000);
             return b.build();
         },
         "overflow the tempo factor at 96000 Hz", 15, 96000},
        {"note count past the end",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             putU32(image, 12, 1000000);
             return image;
         },
         "channel 1 note stream of 1000000 events runs past the end", 12},
        {"image ends inside the channels",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             image.resize(12 + 4 + 10 + 4 * 9 + 2);
             return image;
         },
         "truncated channel 2 note stream: count missing", 12 + 4 + 10 + 36},
        {"velocity of 128 or more",
         [] {
             ImageBuilder b = oneNote();
             b.note(0, 20, 60, 200);
             return b.build();
         },
         "channel 1 note stream event 2: velocity decodes to 200, above 127", 16 + 4 * 3 + 2},
        {"of two bad values the one nearer the start, a later event's note before a velocity",
         [] {
             ImageBuilder b = oneNote();
             b.note(0, 20, 60, 200).note(0, 30, 130, 0);
             return b.build();
         },
         "channel 1 note stream event 3: note number decodes to 130, above 127", 16 + 4 * 3 + 3},
        {"controller value above 127",
         [] {
             ImageBuilder b = oneNote();
             b.controller(0, 5, 0, 128);
             return b.build();
         },
         "channel 1 controller 5 stream event 0: value decodes to 128", 16 + 10 + 4 + 4 + 4 * 4 + 4 + 3},
        {"bend byte above 127",
         [] {
             ImageBuilder b = oneNote();
             b.bend(0, 0, 0, 64).bend(0, 1, 0, 255);
             return b.build();
         },
         "bend stream event 1: second data byte decodes to 255", 16 + 10 + 4 + 4 + 2 * 4 + 1},
        {"global block above the limit",
         [] {
             ImageBuilder b = oneNote();
             b.globals.assign(MAX_GLOBAL_BLOCK + 1, 0);
             return b.build();
         },
         "global block of 16385 bytes exceeds 16384", GLOBAL_AT},
        {"global block too short",
         [] {
             ImageBuilder b = oneNote();
             b.globals.assign(21, 0);
             return b.build();
         },
         "global block of 21 bytes is shorter than the 22", GLOBAL_AT},
        {"global block past the end",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             putU32(image, GLOBAL_AT, 5000);
             return image;
         },
         "global block of 5000 bytes runs past the end", GLOBAL_AT},
        {"patch map above the limit",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             putU32(image, patchMapAt(image), MAX_PATCH_MAP + 1);
             return image;
         },
         "patch map of 1048577 bytes exceeds 1048576", PATCH_AT},
        {"no patches at all",
         [] {
             ImageBuilder b;
             b.patches.clear();
             return b.build();
         },
         "patch map holds no patches", 12 + 64 + 4 + 22 + 4},
        {"first offset is no table length",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             putU32(image, patchMapAt(image) + 4, 6);
             return image;
         },
         "first offset 6 is not a table length", PATCH_AT + 4},
        {"patch outside the block",
         [] {
             ImageBuilder b = oneNote();
             b.patches.push_back(makePatch());
             std::vector<uint8_t> image = b.build();
             putU32(image, patchMapAt(image) + 8, 100);
             return image;
         },
         "patch 1 at block offset 100 runs past the end of the patch map", PATCH_AT + 8},
        {"routes outside the block",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             image[patchMapAt(image) + 8 + 89] = 2;
             return image;
         },
         "patch 0 with 2 modulation routes runs past the end", PATCH_AT + 4 + 4 + 89},
        {"global parameter above 127",
         [] {
             ImageBuilder b = oneNote();
             b.globals[21] = 128;
             return b.build();
         },
         "global parameter 21 is 128, above 127", GLOBAL_AT + 4 + 21},
        {"patch parameter above 127",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             image[patchMapAt(image) + 8 + 87] = 255;
             return image;
         },
         "patch 0 parameter 87 is 255, above 127", PATCH_AT + 4 + 4 + 87},
        {"program with no patch",
         [] {
             ImageBuilder b = oneNote();
             b.program(0, 0, 0).program(0, 5, 1);
             return b.build();
         },
         "channel 1 selects program 1 but the patch map holds 1 patches", 16 + 10 + 4 + 6 + 1},
        {"speech text without its zero",
         [] {
             ImageBuilder b = oneNote();
             b.speechTexts = {"ah"};
             std::vector<uint8_t> image = b.build();
             image.back() = 'x';
             return image;
         },
         "speech text 0 at block offset 8 is not zero-terminated", SPEECH_AT + 8},
        {"too many speech texts",
         [] {
             ImageBuilder b = oneNote();
             b.speechTexts.assign(257, "a");
             return b.build();
         },
         "speech block holds 257 texts, more than 256", SPEECH_AT + 4},
        {"speech offsets past the block",
         [] {
             ImageBuilder b = oneNote();
             b.speechTexts = {"ah"};
             std::vector<uint8_t> image = b.build();
             putU32(image, image.size() - 11, 3);
             return image;
         },
         "table of 3 offsets runs past its end", SPEECH_AT + 4},
        {"bytes after the speech block",
         [] {
             std::vector<uint8_t> image = oneNote().build();
             image.push_back(0);
             return image;
         },
         "1 bytes after the end of the speech block", SPEECH_AT + 4},
        {"a tick that overflows the MIDI buffer",
         [] {
             ImageBuilder b = oneNote();
             for (int i = 0; i < 2048; ++i)
                 b.note(1, 7, 60, 1);
             return b.build();
         },
         "the events of tick 7 need more than 4096 bytes", NO_OFFSET},
        {"an interval beyond 32 bits of frames",
         [] {
             ImageBuilder b;
             b.timeDivision = 1;
             b.endTick = 0xFFFFFF;
             b.note(0, 0, 60, 1).note(0, 0xFFFFFF, 60, 0);
             return b.build();
         },
         "the interval from tick 0 to tick 16777215 does not fit 32 bits", NO_OFFSET},
        {"a song longer than 32 bits of frames",
         [] {
             ImageBuilder b;
             b.timeDivision = 1;  // 22050 frames per tick
             b.endTick = 400000;
             b.note(0, 0, 60, 1).note(0, 150000, 60, 0).note(0, 300000, 60, 1);
             return b.build();
         },
         "longer than 2^32 - 1 frames", NO_OFFSET},
        {"a sample rate the tick arithmetic cannot take", [] { return oneNote().build(); }, "too high", NO_OFFSET,
         900000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = c.image();
        SongImage song;
        LoadResult result = loadSongImage(image.data(), image.size(), c.rate, song);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.error.find(c.message), std::string::npos) << c.name << ": " << result.error;
        EXPECT_EQ(result.offset, c.offset) << c.name << ": " << result.error;
    }
}

TEST(SongLoader, AcceptsTheLimitsExactly)
{
    struct Limit {
        const char* name;
        std::function<void(ImageBuilder&)> shape;
    };
    const Limit limits[] = {
        {"global block of 16384", [](ImageBuilder& b) { b.globals.assign(MAX_GLOBAL_BLOCK, 0); }},
        {"patch map of 1 MiB", [](ImageBuilder& b) { b.patches[0].resize(MAX_PATCH_MAP - 4); }},
        {"256 speech texts", [](ImageBuilder& b) { b.speechTexts.assign(256, "aa"); }},
        {"4095 bytes of MIDI in one tick",
         [](ImageBuilder& b) {
             for (int i = 0; i < 2046; ++i)  // 1 status + 2046 * 2 + 1 end marker = 4094; plus a controller
                 b.note(1, 7, 60, 1);
             b.program(1, 7, 0);
         }},
        {"an interval of 2^32 - 2 frames", [](ImageBuilder& b) {
             b.timeDivision = 1;
             b.endTick = 0xFFFFFF;
             b.tempo(0, 0xFFFFFFFEu / 441);
         }},
    };
    for (const Limit& limit : limits) {
        ImageBuilder b = oneNote();
        limit.shape(b);
        std::vector<uint8_t> image = b.build();
        SongImage song;
        LoadResult result = loadSongImage(image.data(), image.size(), 44100, song);
        EXPECT_TRUE(result.ok) << limit.name << ": " << result.describe();
    }
}

TEST(SongLoader, LengthIsTheSumOfTheWalksIntervals)
{
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    LoadResult result = loadSongImage(image.data(), image.size(), 44100, song);
    ASSERT_TRUE(result.ok) << result.describe();
    uint64_t total = 0;
    for (const std::string& line : traceSong(song, 44100))
        total += std::stoull(line.substr(line.find("next=") + 5));
    EXPECT_EQ(result.lengthFrames, total);
    EXPECT_GT(total, 0u);
}

TEST(SongLoader, FailedLoadLeavesTheSongAsItWas)
{
    ImageBuilder b = oneNote();
    b.speechTexts = {"oh"};
    std::vector<uint8_t> good = b.build();
    SongImage song;
    ASSERT_TRUE(loadSongImage(good.data(), good.size(), 44100, song).ok);
    std::vector<uint8_t> bad = good;
    bad.pop_back();
    EXPECT_FALSE(loadSongImage(bad.data(), bad.size(), 44100, song).ok);
    EXPECT_EQ(song.data, good.data());
    EXPECT_STREQ(song.speechTexts[0], "oh");
}

} // namespace
