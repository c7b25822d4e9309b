// The voice: its own conversions, key sync, the bias, and its place in the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/Synth.h"
#include "dsp/DspMath.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

std::vector<float> asFloats(const std::vector<uint8_t>& patch)
{
    return std::vector<float>(patch.begin(), patch.begin() + VOICE_PARAM_COUNT);
}

struct VoiceRig {
    VoiceRig() { setSampleRate(44100); voice.init(); }
    // Renders one frame into a cleared channel buffer.
    void frame()
    {
        for (float& x : mix)
            x = 0.0f;
        voice.tick();
        voice.render(128, VoiceBuffers{work1, work2, mix, nullptr, nullptr});
    }
    Voice voice{};
    float work1[MAX_FRAME_LENGTH] = {}, work2[MAX_FRAME_LENGTH] = {};
    float mix[2 * MAX_FRAME_LENGTH] = {};
};

TEST(Voice, PanningAndBalance)
{
    struct Case {
        float pan, balance;
        float left, right, filter1, filter2;
    };
    const Case cases[] = {
        {0.0f, 64.0f, 1.0f, 0.0f, 1.0f, 1.0f},
        {128.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
        {64.0f, 127.0f, std::sqrt(0.5f), std::sqrt(0.5f), 1.0f / 64.0f, 1.0f},
    };
    for (const Case& c : cases) {
        VoiceRig rig;
        std::vector<float> p = asFloats(plainPatch());
        p[VOICE_PANNING] = c.pan;
        p[VOICE_BALANCE] = c.balance;
        rig.voice.setParams(p.data());
        EXPECT_EQ(rig.voice.ramp.panLeft, c.left) << c.pan;
        EXPECT_EQ(rig.voice.ramp.panRight, c.right) << c.pan;
        EXPECT_EQ(rig.voice.balance.filter1Gain, c.filter1) << c.balance;
        EXPECT_EQ(rig.voice.balance.filter2Gain, c.filter2) << c.balance;
    }
}

TEST(Voice, HardPanLeavesOnlyTheBiasOnTheOtherSide)
{
    VoiceRig rig;
    std::vector<float> p = asFloats(plainPatch());
    p[VOICE_PANNING] = 0.0f;
    rig.voice.setParams(p.data());
    rig.voice.noteOn(60, 100);
    rig.frame();
    rig.frame();
    float leftEnergy = 0.0f;
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(rig.mix[2 * i + 1], DENORMAL_BIAS) << i;
        leftEnergy += rig.mix[2 * i] * rig.mix[2 * i];
    }
    EXPECT_GT(leftEnergy, 1.0f);
}

TEST(Voice, SilentVoiceStillAddsTheBias)
{
    VoiceRig rig;
    std::vector<float> p = asFloats(plainPatch());
    p[patchByte("osc1.gain")] = 0.0f;
    rig.voice.setParams(p.data());
    rig.voice.noteOn(60, 100);
    rig.frame();
    for (float x : std::vector<float>(rig.mix, rig.mix + 256))
        ASSERT_EQ(x, DENORMAL_BIAS);
}

TEST(Voice, KeySyncModes)
{
    struct Case {
        float keySync;
        bool phaseRestarts, envelopeRestarts;
    };
    const Case cases[] = {{0.0f, false, false}, {1.0f, true, false}, {3.0f, true, false}, {2.0f, true, true}};
    for (const Case& c : cases) {
        VoiceRig rig;
        std::vector<float> p = asFloats(plainPatch());
        p[VOICE_KEY_SYNC] = c.keySync;
        rig.voice.setParams(p.data());
        rig.voice.noteOn(60, 100);
        rig.frame();
        rig.frame();
        ASSERT_NE(rig.voice.oscillators[0].phase, 0u);
        ASSERT_GT(rig.voice.envelopes[0].level, 0.0f);
        const float amplitude = rig.voice.ramp.amplitude;
        rig.voice.noteOn(62, 100);
        EXPECT_EQ(rig.voice.oscillators[0].phase == 0u, c.phaseRestarts) << c.keySync;
        EXPECT_EQ(rig.voice.envelopes[0].level == 0.0f, c.envelopeRestarts) << c.keySync;
        EXPECT_EQ(rig.voice.ramp.amplitude, c.envelopeRestarts ? 0.0f : amplitude) << c.keySync;
        EXPECT_EQ(rig.voice.envelopes[0].state, ENV_ATTACK);
        EXPECT_EQ(rig.voice.oscillators[0].note, 62.0f);
    }
}

// Records which channels reached the tap in each frame.
class VoiceInSynth : public SynthFixture {
protected:
    void start(const std::vector<uint8_t>& patch)
    {
        SynthFixture::start({patch});
        const ChannelTap note = [](void* context, int channel, const float*, int) {
            static_cast<std::vector<int>*>(context)->push_back(channel);
        };
        synth->setTaps(note, nullptr, &tapped);
    }

    std::vector<int> tapped;
};

// A voice's own modulation reads its envelope of the previous frame.
TEST_F(VoiceInSynth, OwnModulationLagsOneFrame)
{
    start(withRoutes(plainPatch(), {MOD_SRC_ENV1, 127, VOICE_PANNING}));
    midi({0x90, 60, 100});
    EXPECT_EQ(state().voiceParams[0][VOICE_PANNING], 64.0f);  // at note-on: the old, zero envelope
    frames(1);
    EXPECT_EQ(state().voiceParams[0][VOICE_PANNING], 64.0f);  // still the level before this frame's step
    frames(1);
    EXPECT_EQ(state().voiceParams[0][VOICE_PANNING], 128.0f);
}

TEST_F(VoiceInSynth, FreedVoiceIsNotRenderedInItsLastFrame)
{
    std::vector<uint8_t> drum = plainPatch();
    setPatch(drum, {{"env1.decay", 0}, {"env1.sustain", 0}});
    start(drum);
    midi({0x93, 60, 100});
    int rendered = 0;
    for (int f = 0; f < 200; ++f) {
        tapped.clear();
        frames(1);
        if (state().allocator.voiceChannel[0] < 0) {
            EXPECT_TRUE(tapped.empty()) << "frame " << f;
            break;
        }
        ++rendered;
        EXPECT_EQ(tapped, std::vector<int>{3});
    }
    EXPECT_GT(rendered, 0);
    EXPECT_EQ(state().allocator.voiceChannel[0], -1);
}

} // namespace
