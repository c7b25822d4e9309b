// The instance: frame bookkeeping of render, the floating-point settings, MIDI decoding.
#include <gtest/gtest.h>

#include <cfenv>
#include <memory>
#include <vector>
#include <xmmintrin.h>

#include "synth/Synth.h"
#include "synth/SynthProbe.h"

using namespace tallisk;

namespace {

std::vector<uint8_t> onePatchMap()
{
    std::vector<uint8_t> map = {4, 0, 0, 0};
    map.resize(4 + PATCH_HEADER_SIZE, 0);
    return map;
}

class SynthTest : public testing::Test {
protected:
    void SetUp() override
    {
        synth = std::make_unique<Synth>();
        synth->init(patchMap.data(), 44100);
    }
    void midi(std::vector<uint8_t> bytes)
    {
        bytes.push_back(MIDI_END_MARKER);
        synth->processMidi(bytes.data());
    }
    SynthState& state() { return SynthProbe::state(*synth); }

    std::vector<uint8_t> patchMap = onePatchMap();
    std::unique_ptr<Synth> synth;
};

TEST_F(SynthTest, InitialState)
{
    EXPECT_EQ(state().sampleRate, 44100);
    EXPECT_EQ(state().patchMap, patchMap.data());
    EXPECT_EQ(synth->getFrameLength(0), 128);
    EXPECT_EQ(Synth::getInstanceSize(), int32_t(sizeof(Synth)));
    for (int c = 0; c < NUM_CHANNELS; ++c)
        for (int k = 0; k < CONTROLLER_SLOTS; ++k)
            ASSERT_EQ(state().controllers[c][k], k == 7 ? 127 : 0);
    int32_t counts[NUM_CHANNELS + 1];
    synth->getVoiceCounts(counts);
    for (int32_t count : counts)
        EXPECT_EQ(count, 0);
    for (int32_t owner : state().allocator.voiceChannel)
        ASSERT_EQ(owner, -1);
}

// A frame begun in one call is continued in the next, whatever the sizes.
TEST_F(SynthTest, RenderContinuesFramesAcrossCalls)
{
    struct Case {
        int32_t count;
        int32_t remainingAfter;
    };
    const Case calls[] = {{100, 28}, {100, 56}, {28, 28}, {28, 0}, {0, 0}, {300, 84}, {1, 83}};
    std::vector<float> out(2 * 300, 1.0f);
    for (const Case& c : calls) {
        synth->render(out.data(), c.count, nullptr, 0);
        EXPECT_EQ(state().frameRemaining, c.remainingAfter) << c.count;
    }
}

TEST_F(SynthTest, SilenceBeforeGlobalsInEveryOutputForm)
{
    std::vector<float> interleaved(400, 0.25f), left(200, 0.25f), right(200, 0.25f), added(400, 0.25f);
    synth->render(interleaved.data(), 200, nullptr, 0);
    for (float x : interleaved)
        ASSERT_EQ(x, 0.0f);

    synth->init(patchMap.data(), 44100);
    synth->render(left.data(), 200, right.data(), 0);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(left[size_t(i)] == 0.0f && right[size_t(i)] == 0.0f) << i;

    synth->render(added.data(), 200, nullptr, 1);
    for (float x : added)
        ASSERT_EQ(x, 0.25f);  // adding silence leaves the buffer as it was
}

TEST_F(SynthTest, CallersFloatSettingsAreRestored)
{
    std::fenv_t before;
    std::fegetenv(&before);
    std::fesetround(FE_UPWARD);
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
    std::feraiseexcept(FE_INEXACT);
    const unsigned csr = _mm_getcsr();

    std::vector<float> out(256);
    synth->render(out.data(), 128, nullptr, 0);
    EXPECT_EQ(_mm_getcsr(), csr);
    midi({0xB0, 1, 2});
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
    std::fesetenv(&before);
}

TEST_F(SynthTest, DecodesStatusDataAndRunningStatus)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int channel, controller, value;  // a controller slot to check afterwards
    };
    const Case cases[] = {
        {"control change", {0xB3, 4, 99}, 3, 4, 99},
        {"running status within a buffer", {0xB3, 4, 1, 5, 2}, 3, 5, 2},
        {"pitch bend consumes two bytes", {0xE2, 5, 6, 0xB2, 6, 9}, 2, 6, 9},
        {"key pressure consumes two bytes", {0xA2, 5, 6, 0xB2, 6, 8}, 2, 6, 8},
        {"channel pressure consumes one byte", {0xD2, 6, 0xB2, 6, 7}, 2, 6, 7},
        {"program change consumes one byte", {0xC4, 3, 0xB4, 7, 5}, 4, 0, 3},
        {"controllers 0 and 8 and up change nothing", {0xB0, 0, 5, 8, 5, 119, 5}, 0, 0, 0},
        {"a system message takes no data", {0xB1, 2, 3, 0xF8, 0xB1, 3, 4}, 1, 3, 4},
        {"data after a system message stops the buffer", {0xF8, 0x01, 0x02}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        synth->init(patchMap.data(), 44100);
        midi(c.bytes);
        EXPECT_EQ(state().controllers[c.channel][c.controller], c.value) << c.name;
    }
}

TEST_F(SynthTest, RunningStatusCarriesOverBetweenBuffers)
{
    midi({0xB5, 1, 10});
    midi({2, 20});
    EXPECT_EQ(state().controllers[5][2], 20);
    EXPECT_EQ(state().runningStatus, 0xB5);
}

TEST_F(SynthTest, DataWithoutAnyStatusIsNotRead)
{
    midi({1, 2, 3});
    EXPECT_EQ(state().runningStatus, 0);
    EXPECT_EQ(state().controllers[0][1], 0);
    midi({});
    EXPECT_EQ(state().runningStatus, 0);
}

TEST_F(SynthTest, ProgramChangeKeepsControllerSeven)
{
    midi({0xB6, 1, 10, 6, 60, 7, 70, 0xC6, 0x85});  // the program's top bit is dropped
    EXPECT_EQ(state().controllers[6][0], 5);
    EXPECT_EQ(state().controllers[6][1], 0);
    EXPECT_EQ(state().controllers[6][6], 0);
    EXPECT_EQ(state().controllers[6][7], 70);
    midi({0xB6, 3, 33, 0xC6, 5});  // the same program still clears 1 to 6
    EXPECT_EQ(state().controllers[6][3], 0);
    int32_t programs[NUM_CHANNELS];
    synth->getPrograms(programs);
    EXPECT_EQ(programs[6], 5);
    EXPECT_EQ(programs[0], 0);
}

TEST_F(SynthTest, ResetMessageStartsAfresh)
{
    synth->setGlobals(std::vector<uint8_t>(22, 9).data());
    std::vector<float> out(2 * 50);
    synth->render(out.data(), 50, nullptr, 0);
    midi({0xB2, 7, 1, 0xFF, 0xB3, 1, 4});
    EXPECT_EQ(state().controllers[2][7], 127);
    EXPECT_EQ(state().controllers[3][1], 4);  // processing goes on after the reset
    EXPECT_EQ(state().globalValues[0], 0.0f);
    EXPECT_EQ(state().frameRemaining, 0);
    EXPECT_EQ(state().patchMap, patchMap.data());
    EXPECT_EQ(state().sampleRate, 44100);

    midi({0xFF, 0x01, 0x02});  // after a reset only a status byte is read
    EXPECT_EQ(state().runningStatus, 0);
}

TEST_F(SynthTest, GlobalsBecomeFloats)
{
    std::vector<uint8_t> globals(23);
    for (size_t i = 0; i < globals.size(); ++i)
        globals[i] = uint8_t(100 + i);
    synth->setGlobals(globals.data());
    for (uint32_t i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        EXPECT_EQ(state().globalValues[i], float(100 + i));
}

} // namespace
