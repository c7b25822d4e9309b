// A NaN in any unit's state leaves as one silent frame and is gone by the next ones; a loud
// noise band into the ladder never makes one in the first place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "synth/FrameWorkers.h"
#include "synth/NonFiniteRepair.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

class NonFinite : public SynthFixture {
protected:
    bool silent(const std::vector<float>& out)
    {
        for (float x : out)
            if (std::fabs(x) > 1e-3f)
                return false;
        return true;
    }
};

// The noise oscillator's band at colour 127 peaks far beyond full scale; the ladder's soft
// limit once folded back on it and ran away to NaN within a dozen frames.
TEST_F(NonFinite, NoiseBandIntoTheLadderStaysFinite)
{
    for (uint8_t transpose : {88, 127})
        for (uint8_t mode : {FILTER_LADDER_LOW, FILTER_LADDER_HIGH}) {
            std::vector<uint8_t> patch = plainPatch();
            setPatch(patch, {{"osc1.mode", OSC_NOISE}, {"osc1.transpose", transpose}, {"osc1.color", 127},
                             {"filter1.mode", mode}});
            start({patch});
            midi({0x90, 60, 127});
            const std::vector<float> out = frames(100);
            EXPECT_TRUE(allFinite(out.data(), out.size())) << int(transpose) << " " << int(mode);
            EXPECT_FALSE(silent(out));
            EXPECT_EQ(synth->nonFiniteFrames(), 0u);
        }
}

TEST_F(NonFinite, PoisonedUnitsRecover)
{
    struct Case {
        const char* name;
        float* (*target)(SynthState&);
        size_t count;  // floats from target on
    };
    const Case cases[] = {
        {"voice oscillator", [](SynthState& s) { return &s.voices[0].oscillators[1].noiseState.band; }, 1},
        {"voice filter", [](SynthState& s) { return &s.voices[0].filters[0].ladderState.y4; }, 1},
        {"strip blocker", [](SynthState& s) { return &s.channels[0].dcIn.left.out; }, 1},
        {"chorus line", [](SynthState& s) { return s.chorusLines[0][1]; }, CHORUS_LINE_LENGTH},
        {"reverb line", [](SynthState& s) { return s.reverb.lines; }, size_t(REVERB_STORAGE)},
        {"master compressor", [](SynthState& s) { return &s.globalCompressor.gainLeft; }, 1},
        {"master low cut", [](SynthState& s) { return &s.masterLowCut.stateRight; }, 1},
    };
    std::vector<uint8_t> patch = plainPatch();
    // Oscillator 2 reads its noise states.
    setPatch(patch, {{"osc2.mode", OSC_NOISE}, {"osc2.gain", 64}, {"filter1.mode", FILTER_LADDER_LOW},
                     {"chorus.amount", 100}});
    setGlobals(globals, {{"reverb.volume", 64}, {"compressor.detection", 1}});
    FrameWorkers workers(2);
    for (bool shared : {false, true})
        for (const Case& c : cases) {
            start({patch});
            synth->setWorkers(shared ? &workers : nullptr);
            synth->setGlobals(globals.data());
            midi({0x90, 60, 100});
            frames(4);
            std::fill_n(c.target(state()), c.count, NOT_A_NUMBER);
            const std::vector<float> out = frames(6);
            synth->setWorkers(nullptr);
            EXPECT_TRUE(allFinite(out.data(), out.size())) << c.name << " shared " << shared;
            EXPECT_GE(synth->nonFiniteFrames(), 1u) << c.name << " shared " << shared;
            EXPECT_LE(synth->nonFiniteFrames(), 3u) << c.name << " shared " << shared;
            EXPECT_TRUE(allFinite(c.target(state()), c.count)) << c.name << " shared " << shared;
            const std::vector<float> after = frames(2);
            EXPECT_FALSE(silent(after)) << c.name << " shared " << shared;
            float left, right;
            synth->getMainLevels(&left, &right);
            EXPECT_TRUE(std::isfinite(left) && std::isfinite(right)) << c.name;
        }
}

} // namespace
