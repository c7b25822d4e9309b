// The channel strips and the master chain as the synthesizer runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "synth/LevelMeter.h"
#include "synth/Synth.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

class Strip : public SynthFixture {
protected:
    static float energy(const float* x, int values)
    {
        float e = 0.0f;
        for (int i = 0; i < values; ++i)
            e += x[i] * x[i];
        return e;
    }
};

TEST(ChannelConversions, VolumeAndSends)
{
    struct Case {
        float volumeByte;
        float volume;
    };
    const Case cases[] = {{64, 0.30000001192092896f}, {100, 0.4687500298023224f}, {127, 0.5953125357627869f}};
    for (const Case& c : cases) {
        auto channel = std::make_unique<Channel>();
        float p[CHANNEL_PARAM_COUNT] = {};
        p[CHANNEL_VOLUME] = c.volumeByte;
        p[CHANNEL_REVERB_SEND] = 128.0f;
        p[CHANNEL_EFFECT_ORDER] = 0.5f;
        channel->setParams(p);
        EXPECT_EQ(channel->volume, c.volume);
        EXPECT_EQ(channel->reverbSend, 1.0f * SEND_SCALE * c.volume);  // follows the volume
        EXPECT_EQ(channel->effectOrder, 0);  // 0.5 rounds to even
    }
}

TEST_F(Strip, VolumeZeroKeepsOnlyTheAuxSends)
{
    std::vector<uint8_t> sender = plainPatch();
    setPatch(sender, {{"channel.volume", 0}, {"channel.aux_a_send", 127}, {"channel.reverb_send", 127},
                      {"channel.delay_send", 127}});
    start({sender});
    midi({0x90, 60, 100});
    frames(2);
    EXPECT_EQ(energy(state().mainMix, 256), 0.0f);
    EXPECT_EQ(energy(state().reverbBus, 128), 0.0f);
    EXPECT_EQ(energy(state().delayBus, 128), 0.0f);
    EXPECT_GT(energy(state().auxBusA, 256), 0.1f);
}

TEST_F(Strip, AuxReceiveHearsOnlyLowerChannelsOfTheSameFrame)
{
    std::vector<uint8_t> sender = plainPatch();
    setPatch(sender, {{"channel.volume", 0}, {"channel.aux_a_send", 127}});
    std::vector<uint8_t> receiver = plainPatch();
    setPatch(receiver, {{"osc1.gain", 0}, {"channel.aux_a_receive", 127}});  // its own voice is silent
    start({sender, receiver});
    // Channel 5 receives what channel 2 sends, channel 1 nothing.
    midi({0xC1, 1, 0xC5, 1, 0x91, 60, 100, 0x95, 60, 100, 0x92, 60, 100});
    frames(3);
    EXPECT_LT(state().channelControls[1].levels[0], 1e-4f);  // only its own bias
    EXPECT_GT(state().channelControls[5].levels[0], 1e-3f);
}

TEST_F(Strip, SendsTakeLeftPlusRight)
{
    std::vector<uint8_t> patch = plainPatch();
    // Panned, so that left and right differ.
    setPatch(patch, {{"panning", 20}, {"channel.reverb_send", 64}, {"channel.delay_send", 32}});
    start({patch});
    // One channel sounds, so the buses hold its strip output as the frame left it.
    std::vector<float> out;
    const ChannelTap collect = [](void* context, int channel, const float* buffer, int count) {
        if (channel == 0)
            static_cast<std::vector<float>*>(context)->assign(buffer, buffer + 2 * count);
    };
    synth->setTaps(nullptr, collect, &out);
    midi({0x90, 60, 100});
    frames(2);
    const Channel& c = state().channels[0];
    ASSERT_EQ(out.size(), 256u);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(state().reverbBus[i], 0.0f + (out[2 * i] + out[2 * i + 1]) * c.reverbSend) << i;
        ASSERT_EQ(state().delayBus[i], 0.0f + (out[2 * i] + out[2 * i + 1]) * c.delaySend) << i;
    }
    EXPECT_GT(energy(state().reverbBus, 128), 0.0f);
}

TEST_F(Strip, EffectOrderPlacesTheChorus)
{
    // A hard clip after the chorus limits the output; before it, the chorus can add on top.
    auto peak = [&](uint8_t order) {
        std::vector<uint8_t> patch = plainPatch();
        setPatch(patch, {{"channel.effect_order", order}, {"channel_distortion.mode", DIST_CLIP},
                         {"channel_distortion.input_gain", 127}});
        // Fully wet, with strong feedback.
        setPatch(patch, {{"chorus.amount", 127}, {"chorus.feedback", 120}, {"chorus.left_delay", 10},
                         {"chorus.right_delay", 10}});
        start({patch});
        midi({0x90, 40, 127});
        float level = 0.0f;
        for (int f = 0; f < 40; ++f) {
            std::vector<float> out = frames(1);
            (void)out;
            for (int i = 0; i < 256; ++i)
                level = std::max(level, std::fabs(state().channelBuffer[i]));
        }
        return level;
    };
    const float clipLast = peak(1), clipFirst = peak(0);
    EXPECT_NE(clipLast, clipFirst);
    EXPECT_LE(clipLast, 1.01f);
}

TEST_F(Strip, ChannelStopsAtOnceWhenItsLastVoiceIsFreed)
{
    std::vector<uint8_t> patch = plainPatch();
    setPatch(patch, {{"chorus.amount", 100}, {"chorus.feedback", 127}});  // the longest tail
    start({patch});
    midi({0x90, 60, 100});
    frames(4);
    midi({0xB0, 120, 0});
    const int32_t writePos = state().channels[0].chorus.writePos;
    frames(3);
    EXPECT_EQ(state().channelControls[0].levels[0], 0.0f);
    EXPECT_EQ(state().channels[0].chorus.writePos, writePos);  // the tail stands still
    EXPECT_EQ(energy(state().reverbBus, 128) + energy(state().delayBus, 128), 0.0f);
}

TEST_F(Strip, NewGlobalsKeepTheTailsRinging)
{
    std::vector<uint8_t> patch = plainPatch();
    setPatch(patch, {{"channel.reverb_send", 127}, {"channel.delay_send", 127}});
    setGlobals(globals, {{"reverb.time", 100}, {"reverb.high_cut", 100}, {"reverb.volume", 100}, {"delay.amount", 100},
                         {"delay.left_delay", 10}, {"delay.right_delay", 10}});
    start({patch});
    midi({0x90, 60, 127});
    frames(20);
    midi({0xB0, 120, 0});  // the channel falls silent; only the tails remain
    frames(1);
    const int32_t reverbPosition = state().reverb.positions[0];
    const int32_t delayPosition = state().globalDelay.writePos;
    std::vector<uint8_t> changed = globals;
    setGlobals(changed, {{"reverb.time", 20}, {"delay.left_delay", 30}});
    synth->setGlobals(changed.data());
    EXPECT_EQ(state().reverb.positions[0], reverbPosition);
    EXPECT_EQ(state().globalDelay.writePos, delayPosition);
    std::vector<float> tail = frames(4);
    EXPECT_GT(energy(tail.data(), int(tail.size())), 1e-6f);
}

TEST(MasterChain, FilterCoefficients)
{
    struct Case {
        uint8_t byte;
        float coefficient;
    };
    const Case cases[] = {{0, 6.103515625e-05f}, {14, 0.01373291015625f}, {63, 0.25f},
                          {105, 0.685791015625f}, {126, 0.98443603515625f}, {127, 1.0f}};
    auto synth = std::make_unique<Synth>();
    std::vector<uint8_t> map = patchMap({plainPatch()});
    synth->init(map.data(), DEFAULT_SAMPLE_RATE);
    for (const Case& c : cases) {
        std::vector<uint8_t> g = openGlobals();
        g[GLOBAL_LOW_CUT] = c.byte;
        g[GLOBAL_HIGH_CUT] = c.byte;
        synth->setGlobals(g.data());
        EXPECT_EQ(SynthProbe::state(*synth).masterLowCut.coefficient, c.coefficient) << int(c.byte);
        EXPECT_EQ(SynthProbe::state(*synth).masterHighCut.coefficient, c.coefficient) << int(c.byte);
    }
}

TEST(MasterChain, LowCutAndHighCut)
{
    float input[2 * 64];
    for (int i = 0; i < 64; ++i) {
        input[2 * i] = float((i * 37) % 11) * 0.1f - 0.5f;
        input[2 * i + 1] = 0.25f;
    }
    // Low cut 127 with the high cut open: x[n] - x[n-1] on each side.
    MasterFilter low{masterFilterCoefficient(127), 0.0f, 0.0f};
    MasterFilter high{masterFilterCoefficient(127), 0.5f, 0.5f};
    float buffer[2 * 64];
    std::copy(input, input + 128, buffer);
    processMasterFilters(low, high, buffer, 64);
    for (int i = 0; i < 64; ++i) {
        const float previous = i == 0 ? 0.0f : input[2 * (i - 1)];
        // The state s + (x - s) is x up to one rounding.
        ASSERT_NEAR(buffer[2 * i], input[2 * i] - previous, 1e-7f) << i;
    }
    EXPECT_EQ(buffer[3], 0.0f);           // a constant right side is gone after one sample
    EXPECT_EQ(high.stateLeft, 0.5f);      // the open high cut's states stand still

    // Low cut 0 only drifts: a constant decays slowly toward 0.
    MasterFilter slow{masterFilterCoefficient(0), 0.0f, 0.0f};
    MasterFilter open{1.0f, 0.0f, 0.0f};
    float constant[2 * 128];
    for (float& x : constant)
        x = 1.0f;
    processMasterFilters(slow, open, constant, 128);
    EXPECT_EQ(constant[0], 1.0f);
    EXPECT_LT(constant[254], 1.0f);
    EXPECT_GT(constant[254], 0.99f);

    // The high cut with a coefficient of 0 holds its state: silence until globals arrive.
    MasterFilter passAll{0.0f, 0.0f, 0.0f}, closed{0.0f, 0.0f, 0.0f};
    std::copy(input, input + 128, buffer);
    processMasterFilters(passAll, closed, buffer, 64);
    for (float x : buffer)
        ASSERT_EQ(x, 0.0f);
}

TEST(MasterChain, BusInOnePassAsInSeparatePasses)
{
    setSampleRate(44100);
    struct Case {
        const char* name;
        float highCut;        // a coefficient of exactly 1 opens the high cut
        float compressorMode; // stereo parameter: 2 switches the compressor off
    };
    const Case cases[] = {{"all on", 0.3f, 0}, {"high cut open", 1.0f, 1}, {"compressor off", 0.3f, 2}};
    for (const Case& c : cases) {
        const float block[COMPRESSOR_PARAM_COUNT] = {2, c.compressorMode, 1, 8, 50, 200, 10, 40, 70};
        auto separate = std::make_unique<Compressor>();
        auto fused = std::make_unique<Compressor>();
        for (Compressor* unit : {separate.get(), fused.get()}) {
            unit->init();
            unit->setParams(block);
        }
        DcBlocker separateDc, fusedDc;
        MasterFilter separateLow{masterFilterCoefficient(20), 0.0f, 0.0f}, fusedLow = separateLow;
        MasterFilter separateHigh{c.highCut, 0.0f, 0.0f}, fusedHigh = separateHigh;
        std::vector<float> a(2 * 128 * 30);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = float(int32_t((i * 2654435761u) >> 8) % 2001 - 1000) * 0.001f + (i % 2 == 0 ? 0.2f : -0.1f);
        std::vector<float> b = a;
        for (size_t f = 0; f < a.size(); f += 2 * 128) {
            separateDc.processStereo(a.data() + f, a.data() + f, 128);
            processMasterFilters(separateLow, separateHigh, a.data() + f, 128);
            separate->process(a.data() + f, 128);
            processMasterBus(fusedDc, fusedLow, fusedHigh, *fused, b.data() + f, 128);
        }
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << c.name << " sample " << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(separateDc.right.out), std::bit_cast<uint32_t>(fusedDc.right.out));
        EXPECT_EQ(std::bit_cast<uint32_t>(separateLow.stateLeft), std::bit_cast<uint32_t>(fusedLow.stateLeft));
        EXPECT_EQ(std::bit_cast<uint32_t>(separateHigh.stateRight), std::bit_cast<uint32_t>(fusedHigh.stateRight));
        EXPECT_EQ(std::bit_cast<uint32_t>(separate->gainLeft), std::bit_cast<uint32_t>(fused->gainLeft));
        EXPECT_EQ(separate->lookAheadPos, fused->lookAheadPos);
    }
}

TEST(LevelMeter, PeakDecayAndMeanSquare)
{
    float buffer[2 * 128] = {};
    buffer[0] = -0.5f;
    buffer[1] = 0.25f;
    float levels[2] = {0.0f, 0.0f};
    measureLevels(buffer, 128, 0, levels);
    float expectLeft = 0.5f, expectRight = 0.25f;
    for (int i = 0; i < 128; ++i) {
        expectLeft = expectLeft * METER_DECAY;
        expectRight = expectRight * METER_DECAY;
    }
    EXPECT_EQ(levels[0], expectLeft);
    EXPECT_EQ(levels[1], expectRight);

    for (int i = 0; i < 128; ++i) {
        buffer[2 * i] = 0.5f;
        buffer[2 * i + 1] = -0.25f;
    }
    measureLevels(buffer, 128, 1, levels);
    EXPECT_EQ(levels[0], 0.25f);
    EXPECT_EQ(levels[1], 0.0625f);
}

} // namespace
