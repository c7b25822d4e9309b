// The sequencer, compared as text traces of small songs, and its tick arithmetic.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/ImageBuilder.h"
#include "player/Sequencer.h"
#include "player/SongPlayer.h"
#include "player/StepTrace.h"
#include "synth/SynthProbe.h"
#include "tests/player/BuiltImage.h"

using namespace tallisk;

namespace {

std::vector<std::string> trace(const ImageBuilder& b, uint32_t rate = 44100)
{
    static std::vector<uint8_t> image;  // the parsed song points into it
    image = imageOf(b);
    SongImage song;
    EXPECT_TRUE(song.parse(image.data()));
    return traceSong(song, rate);
}

// 140 beats per minute at 96 ticks per quarter: 196 frames per tick at 44100 Hz.
ImageBuilder at140()
{
    ImageBuilder b;
    b.endTick = 61441;
    b.tempo(0, 428571);
    return b;
}

TEST(Sequencer, TickArithmeticAt44100)
{
    ImageBuilder b = at140();
    b.note(0, 0, 60, 1).note(0, 1, 60, 0);
    std::vector<uint8_t> image = imageOf(b);
    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    Sequencer seq;
    seq.sampleRate = 44100;
    seq.reset(song);
    seq.state = STATE_PLAYING;
    ASSERT_TRUE(seq.step());
    EXPECT_EQ(seq.tempoFactor, 188999811u);
    EXPECT_EQ(song.tickDivisor, 960000u);
    EXPECT_EQ(seq.nextInterval(), 196u);
    EXPECT_EQ(seq.remainderSum, 839811u);

    // The carry comes only when the 32-bit sum wraps.
    struct Case {
        uint32_t remainderSumBefore;
        uint32_t frames;
    };
    const Case cases[] = {
        {960000u, 196},                    // past the divisor, no wrap
        {0xFFFFFFFFu - 839811u, 196},      // lands exactly on 2^32 - 1
        {0xFFFFFFFFu - 839810u, 197},      // wraps to 0
        {0xFFFFFFFFu, 197},
    };
    for (const Case& c : cases) {
        seq.remainderSum = c.remainderSumBefore;
        EXPECT_EQ(seq.nextInterval(), c.frames) << c.remainderSumBefore;
        EXPECT_EQ(seq.remainderSum, c.remainderSumBefore + 839811u);
    }
}

// The opening of a song with several channels: one buffer per tick, tempo first,
// channels in order, program, controllers, bend, then the notes.
TEST(Sequencer, FirstStepsOfAMultiChannelSong)
{
    ImageBuilder b = at140();
    b.program(0, 0, 0);
    const uint8_t values[] = {0x19, 0x50, 0, 0x49, 0x18, 0x0C, 0x08};
    for (int k = 1; k <= 7; ++k)
        if (k != 3)
            b.controller(0, k, 0, values[k - 1]);
    b.bend(0, 0, 0, 64).note(0, 12312, 84, 94);

    b.program(1, 0, 1).controller(1, 6, 0, 0x0C).bend(1, 0, 0, 64);
    b.note(1, 0, 72, 63).note(1, 0, 72, 63).note(1, 100, 72, 0);
    b.note(8, 50, 60, 1).note(11, 50, 60, 1);
    for (uint32_t tick = 0; tick <= 5; ++tick) {
        b.controller(1, 7, tick, 0);
        if (tick > 0) {
            b.controller(8, 7, tick, 0);
            b.controller(11, 7, tick, 0x27);
        }
    }
    std::vector<std::string> lines = trace(b);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "tick=0 next=196 midi=C0 00 B0 01 19 02 50 04 49 05 18 06 0C 07 08 E0 00 40 "
                        "C1 01 B1 06 0C 07 00 E1 00 40 91 48 3F 48 3F FD");
    for (int t = 1; t <= 5; ++t)
        EXPECT_EQ(lines[size_t(t)], "tick=" + std::to_string(t) + " next=" + (t < 5 ? "196" : "8859") +
                                        " midi=B1 07 00 B8 07 00 BB 07 27 FD");
}

TEST(Sequencer, OneEventPerValueStreamPerStepButAllNotes)
{
    ImageBuilder b;
    b.endTick = 10;
    b.program(2, 4, 5).program(2, 4, 6);
    b.controller(2, 1, 4, 10).controller(2, 1, 4, 11).controller(2, 1, 4, 12);
    b.bend(2, 4, 1, 2).bend(2, 4, 3, 4);
    b.note(2, 4, 60, 100).note(2, 4, 64, 100).note(2, 4, 67, 100);
    const std::vector<std::string> expected = {
        "tick=4 next=0 midi=C2 05 B2 01 0A E2 01 02 92 3C 64 40 64 43 64 FD",
        "tick=4 next=0 midi=C2 06 B2 01 0B E2 03 04 FD",
        "tick=4 next=0 midi=B2 01 0C FD",
    };
    EXPECT_EQ(trace(b), expected);
}

// Channels whose events fall on different ticks, one of them done early and one with two
// controller events at one tick: every step sends exactly the events of its tick.
TEST(Sequencer, ChannelsOnTheirOwnTicks)
{
    ImageBuilder b;
    b.endTick = 40;
    b.note(0, 0, 60, 1).note(0, 10, 60, 0).note(0, 20, 62, 1).note(0, 30, 62, 0);
    b.note(5, 5, 64, 1).note(5, 25, 64, 0).controller(5, 7, 12, 90).controller(5, 7, 12, 91);
    b.note(9, 1, 36, 1).note(9, 2, 36, 0);
    b.note(15, 40, 70, 1).bend(15, 3, 0, 64);
    const std::vector<std::string> expected = {
        "tick=0 next=229 midi=90 3C 01 FD",
        "tick=1 next=229 midi=99 24 01 FD",
        "tick=2 next=229 midi=99 24 00 FD",
        "tick=3 next=459 midi=EF 00 40 FD",
        "tick=5 next=1148 midi=95 40 01 FD",
        "tick=10 next=459 midi=90 3C 00 FD",
        "tick=12 next=0 midi=B5 07 5A FD",
        "tick=12 next=1837 midi=B5 07 5B FD",
        "tick=20 next=1148 midi=90 3E 01 FD",
        "tick=25 next=1148 midi=95 40 00 FD",
        "tick=30 next=2296 midi=90 3E 00 FD",
        "tick=40 next=0 midi=9F 46 01 FD",
    };
    EXPECT_EQ(trace(b), expected);
}

TEST(Sequencer, EndTickIsInclusive)
{
    ImageBuilder b;
    b.endTick = 20;
    b.note(0, 10, 60, 1).note(0, 20, 60, 0).note(0, 21, 62, 1);
    const std::vector<std::string> expected = {
        "tick=10 next=2296 midi=90 3C 01 FD",
        "tick=20 next=0 midi=90 3C 00 FD",
    };
    EXPECT_EQ(trace(b), expected);
}

TEST(Sequencer, EmptySongIsOneEmptyStep)
{
    ImageBuilder b;
    b.endTick = 1000;
    EXPECT_EQ(trace(b), std::vector<std::string>{"tick=4294967295 next=0 midi=FD"});
}

TEST(Sequencer, TempoEventsOneAtATime)
{
    ImageBuilder b;
    b.endTick = 100;
    // Two tempo events at tick 0: the second arrives in a step of its own, 0 frames later.
    b.tempo(0, 1000000).tempo(0, 250000).tempo(2, 500000);
    b.note(0, 0, 60, 1).note(0, 4, 60, 0);
    const std::vector<std::string> expected = {
        "tick=0 next=0 midi=90 3C 01 FD",
        "tick=0 next=229 midi=FD",  // 2 ticks at 250000 us per quarter
        "tick=2 next=459 midi=FD",  // 2 ticks at 500000
        "tick=4 next=0 midi=90 3C 00 FD",
    };
    EXPECT_EQ(trace(b), expected);
}

TEST(Sequencer, RunningStatusIsKeptOnlyWithinABuffer)
{
    ImageBuilder b;
    b.endTick = 10;
    b.note(3, 0, 60, 1).note(3, 0, 61, 1).note(3, 1, 62, 1);
    b.controller(3, 2, 1, 9).controller(3, 3, 1, 8);
    const std::vector<std::string> expected = {
        "tick=0 next=229 midi=93 3C 01 3D 01 FD",
        "tick=1 next=0 midi=B3 02 09 03 08 93 3E 01 FD",
    };
    EXPECT_EQ(trace(b), expected);
}

TEST(Sequencer, NothingHappensUnlessPlaying)
{
    ImageBuilder b;
    b.note(0, 0, 60, 1);
    std::vector<uint8_t> image = imageOf(b);
    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    Sequencer seq;
    seq.sampleRate = 44100;
    seq.reset(song);
    for (uint32_t state : {STATE_STOPPED, STATE_ENDED}) {
        seq.state = state;
        EXPECT_FALSE(seq.step());
        EXPECT_EQ(seq.currentTick, 0u);
        EXPECT_EQ(seq.state, state);
    }
}

// The player hands the sequencer's work to its synthesizer.
TEST(SongPlayer, DrivesTheSynthesizer)
{
    ImageBuilder b;
    b.endTick = 5;
    b.patches.push_back(makePatch());
    b.program(0, 0, 1).controller(0, 3, 0, 77).note(0, 0, 60, 1).note(0, 9, 60, 0);
    for (size_t i = 0; i < b.globals.size(); ++i)
        b.globals[i] = uint8_t(i);
    std::vector<uint8_t> image = imageOf(b);
    auto player = std::make_unique<SongPlayer>();
    ASSERT_TRUE(player->parse(image.data()));

    player->reset();  // no sample rate yet: the synthesizer is left alone
    EXPECT_EQ(SynthProbe::state(player->synth).sampleRate, 0);

    player->sequencer.sampleRate = 44100;
    player->reset();
    EXPECT_EQ(SynthProbe::state(player->synth).patchMap, player->song.patchMap);
    EXPECT_EQ(SynthProbe::state(player->synth).sampleRate, 44100);
    EXPECT_EQ(SynthProbe::state(player->synth).globalValues[21], 21.0f);

    player->sequencer.state = STATE_PLAYING;
    player->step();
    int32_t programs[NUM_CHANNELS];
    player->synth.getPrograms(programs);
    EXPECT_EQ(programs[0], 1);
    EXPECT_EQ(SynthProbe::state(player->synth).controllers[0][3], 77);
    EXPECT_EQ(SynthProbe::state(player->synth).runningStatus, 0x90);
    EXPECT_EQ(player->sequencer.state, STATE_ENDED);

    SynthProbe::state(player->synth).controllers[0][3] = 0;
    player->step();  // ended: nothing more is sent
    EXPECT_EQ(SynthProbe::state(player->synth).controllers[0][3], 0);
}

} // namespace
