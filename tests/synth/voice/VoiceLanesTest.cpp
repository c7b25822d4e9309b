// Voices rendered in lanes against the same voices rendered one by one: every sample and every
// state left behind must be the same to the bit, over batches that mix modes and part-filled
// batches.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/RateConstants.h"
#include "synth/voice/Voice.h"
#include "synth/voice/VoiceLanes.h"

using namespace tallisk;

namespace {

constexpr int VOICE_PARAMS = VOICE_KEY_SYNC + 1;

// Modes of one voice; the other parameters are drawn at random.
struct Path {
    int osc[3];
    int ring[3];
    int routing;
    int filter[2];
    int distortion;
};

void makeVoice(Voice& voice, const Path& path, std::mt19937& random, float params[VOICE_PARAMS])
{
    std::uniform_int_distribution<int> byte(0, 127);
    for (int i = 0; i < VOICE_PARAMS; ++i)
        params[i] = float(byte(random));
    for (int k = 0; k < OSCILLATOR_COUNT; ++k) {
        params[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * k] = float(path.osc[k]);
        params[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * k + 1] = float(path.ring[k]);
        // Colours near zero make the rare crossings (colour point and cycle start in one step).
        if (byte(random) % 2)
            params[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * k + 4] = float(byte(random) % 4);
    }
    for (int k = 0; k < 2; ++k)
        params[VOICE_FILTERS + FILTER_PARAM_COUNT * k] = float(path.filter[k]);
    params[VOICE_ROUTING] = float(path.routing);
    params[VOICE_DISTORTION] = float(path.distortion);
    // Envelope 1: a quick attack to full level, so that the voice is heard at once.
    params[VOICE_ENVELOPES] = 127.0f;
    params[VOICE_ENVELOPES + 5] = 127.0f;
    voice.init();
    voice.setParams(params);
    voice.noteOn(36 + byte(random) % 90, 1 + byte(random));
}

bool sameBits(const Voice& a, const Voice& b) { return std::memcmp(&a, &b, sizeof(Voice)) == 0; }

} // namespace

TEST(VoiceLanes, RenderMatchesTheVoicesOneByOne)
{
    setSampleRate(44100);
    const int n = rateConstants.frameLength;
    const Path paths[] = {
        {{OSC_TRISAW, OSC_PULSE, OSC_SINE}, {0, 0, 1}, ROUTING_SINGLE, {FILTER_LOWPASS, FILTER_BYPASS}, DIST_OFF},
        {{OSC_SINE, OSC_FM, OSC_OFF}, {0, 1, 0}, ROUTING_SERIAL, {FILTER_HIGHPASS, FILTER_LADDER_LOW}, DIST_OVERDRIVE},
        {{OSC_NOISE, OSC_SINE, OSC_NOISE}, {0, 1, 1}, ROUTING_PARALLEL, {FILTER_BANDPASS, FILTER_NOTCH}, DIST_CLIP},
        {{OSC_PULSE, OSC_TRISAW, OSC_FM}, {1, 0, 0}, ROUTING_PARALLEL, {FILTER_PEAK, FILTER_LADDER_HIGH}, DIST_CRUSH},
        {{OSC_TRISAW, OSC_TRISAW, OSC_TRISAW}, {0, 0, 0}, ROUTING_SERIAL, {FILTER_LADDER_LOW, FILTER_LOWPASS}, DIST_DECIMATE},
        {{OSC_FM, OSC_NOISE, OSC_PULSE}, {0, 0, 1}, ROUTING_SINGLE, {FILTER_BYPASS, FILTER_HIGHPASS}, 9},
        {{OSC_OFF, OSC_OFF, OSC_SINE}, {0, 0, 0}, ROUTING_PARALLEL, {FILTER_BYPASS, FILTER_BYPASS}, DIST_OFF},
        {{OSC_SINE, OSC_SINE, OSC_SINE}, {1, 1, 1}, 5, {12, 14}, 20},
    };
    constexpr int pathCount = int(sizeof paths / sizeof paths[0]);
    std::mt19937 random(2024);
    // Batches of one path, of all paths, part-filled ones, and several batches whose filters
    // run in pairs.
    for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 21, 64}) {
        for (int mixed = 0; mixed < 2; ++mixed) {
            const size_t m = size_t(count);
            std::vector<Voice> lanes(m), alone(m);
            std::vector<std::vector<float>> params(m, std::vector<float>(VOICE_PARAMS));
            const int base = count % pathCount;
            for (int l = 0; l < count; ++l) {
                const Path& path = paths[mixed ? (base + l) % pathCount : base];
                makeVoice(lanes[size_t(l)], path, random, params[size_t(l)].data());
                alone[size_t(l)] = lanes[size_t(l)];
            }
            auto lanesUnderTest = std::make_unique<VoiceLanes>();
            for (int frame = 0; frame < 40; ++frame) {
                Voice* pointers[VoiceLanes::LANES * VoiceLanes::MAX_BATCHES];
                std::vector<std::vector<float>> out(m, std::vector<float>(2 * MAX_FRAME_LENGTH));
                float* outs[VoiceLanes::LANES * VoiceLanes::MAX_BATCHES];
                for (int l = 0; l < count; ++l) {
                    for (Voice* v : {&lanes[size_t(l)], &alone[size_t(l)]}) {
                        if (frame == 25)
                            v->noteOff();
                        v->setParams(params[size_t(l)].data());
                        v->tick();
                    }
                    pointers[l] = &lanes[size_t(l)];
                    outs[l] = out[size_t(l)].data();
                }
                lanesUnderTest->render(pointers, count, n, outs);
                for (int l = 0; l < count; ++l) {
                    float work1[MAX_FRAME_LENGTH], work2[MAX_FRAME_LENGTH];
                    float mix[2 * MAX_FRAME_LENGTH] = {};
                    alone[size_t(l)].render(n, VoiceBuffers{work1, work2, mix, nullptr, nullptr});
                    for (int i = 0; i < 2 * n; ++i)
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(l)][size_t(i)] + 0.0f),
                                  std::bit_cast<uint32_t>(mix[i]))
                            << "count " << count << (mixed ? " mixed" : " alike") << ", lane " << l
                            << ", frame " << frame << ", value " << i;
                    ASSERT_TRUE(sameBits(lanes[size_t(l)], alone[size_t(l)]))
                        << "count " << count << ", lane " << l << ", frame " << frame;
                }
            }
        }
    }
}

TEST(VoiceLanes, VoicesReadingAnAuxBusStayOutOfTheLanes)
{
    Voice voice;
    voice.init();
    EXPECT_TRUE(VoiceLanes::fits(voice));
    for (int32_t mode : {OSC_AUX_A, OSC_AUX_B, OSC_AUX_A + 8}) {
        voice.oscillators[2].mode = mode;
        EXPECT_FALSE(VoiceLanes::fits(voice)) << mode;
    }
}
