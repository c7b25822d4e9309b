// The modulation rule: scaling, destinations, source numbering and the clamp after each route;
// the byte conversion under it.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "synth/Modulation.h"
#include "synth/Patch.h"

using namespace tallisk;

namespace {

std::vector<uint8_t> patchWith(uint8_t fill, const std::vector<ModRoute>& routes)
{
    std::vector<uint8_t> patch(PATCH_HEADER_SIZE, fill);
    patch[MOD_COUNT_INDEX] = uint8_t(routes.size());
    for (const ModRoute& r : routes)
        patch.insert(patch.end(), {r.source, r.amount, r.destination});
    return patch;
}

const uint8_t CONTROLLERS[8] = {0, 10, 20, 30, 40, 50, 60, 127};

ModSources sources()
{
    return ModSources{100.0f, CONTROLLERS, 64.0f, 128.0f, 3.5f, -2.0f, 60};
}

TEST(Modulation, EachRouteScalesItsSourceAndClampsAtOnce)
{
    struct Case {
        const char* name;
        uint8_t fill;
        std::vector<ModRoute> routes;
        float expected;  // working parameter 5 of a voice
    };
    const Case cases[] = {
        {"amount 64 changes nothing", 50, {{MOD_SRC_VELOCITY, 64, 5}}, 50.0f},
        {"amount 0 subtracts the whole source", 120, {{MOD_SRC_VELOCITY, 0, 5}}, 20.0f},
        {"amount 127 adds 63/64", 0, {{MOD_SRC_VELOCITY, 127, 5}}, 98.4375f},
        {"controller 3 as source 3", 0, {{MOD_SRC_CONTROLLER + 2, 127, 5}}, 29.53125f},
        {"envelope 2 up to 128", 100, {{MOD_SRC_ENV2, 127, 5}}, 128.0f},
        {"negative LFO output", 10, {{MOD_SRC_LFO2, 127, 5}}, 8.03125f},
        {"below zero clamps to +0", 10, {{MOD_SRC_VELOCITY, 0, 5}}, 0.0f},
        {"clamped after each route", 100, {{MOD_SRC_VELOCITY, 112, 5}, {MOD_SRC_CONTROLLER + 2, 0, 5}}, 98.0f},
        {"other destinations untouched", 7, {{MOD_SRC_VELOCITY, 127, 6}}, 7.0f},
        {"destination 88 and above nowhere", 7,
         {{MOD_SRC_VELOCITY, 127, POLYPHONY_INDEX}, {MOD_SRC_VELOCITY, 127, 200}}, 7.0f},
        {"channel destinations skipped by a voice", 7, {{MOD_SRC_VELOCITY, 127, FIRST_CHANNEL_PARAM}}, 7.0f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> patch = patchWith(c.fill, c.routes);
        float working[VOICE_PARAM_COUNT];
        buildWorkingParams(patch.data(), 0, VOICE_PARAM_COUNT, sources(), working);
        EXPECT_EQ(working[5], c.expected) << c.name;
        EXPECT_EQ(std::bit_cast<uint32_t>(working[5]) >> 31, 0u) << c.name << ": no negative zero";
    }
}

TEST(Modulation, NoteSourceForEveryNumberFromTwelve)
{
    for (int source = 12; source <= 255; ++source) {
        std::vector<uint8_t> patch = patchWith(0, {{uint8_t(source), 127, 3}});
        float working[VOICE_PARAM_COUNT];
        buildWorkingParams(patch.data(), 0, VOICE_PARAM_COUNT, sources(), working);
        ASSERT_EQ(working[3], 24.0f * 63.0f / 64.0f) << source;  // (60 - 48) * 2 = 24
    }
}

TEST(Modulation, ChannelWorkingSetStartsAtByte59)
{
    constexpr uint8_t FIRST = FIRST_CHANNEL_PARAM, LAST = FIRST_CHANNEL_PARAM + CHANNEL_PARAM_COUNT - 1;
    std::vector<uint8_t> patch = patchWith(0, {{7, 127, FIRST}, {MOD_SRC_VELOCITY, 127, 5}, {MOD_SRC_ENV1, 0, LAST}});
    patch[FIRST] = 0;
    patch[LAST] = 100;
    float working[CHANNEL_PARAM_COUNT];
    buildWorkingParams(patch.data(), FIRST_CHANNEL_PARAM, CHANNEL_PARAM_COUNT, sources(), working);
    EXPECT_EQ(working[0], 127.0f * 63.0f / 64.0f);
    EXPECT_EQ(working[CHANNEL_PARAM_COUNT - 1], 36.0f);
    for (int i = 1; i < CHANNEL_PARAM_COUNT - 1; ++i)
        EXPECT_EQ(working[i], 0.0f) << i;
}

TEST(Modulation, BytesToFloatsAtEveryTailLength)
{
    // Lengths below, at and between the sixteen-byte chunks; the input ends where its buffer
    // does and the floats after the output must stay, so that no chunk reaches past either.
    constexpr float SENTINEL = -1.0f;
    for (int count = 0; count <= 50; ++count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            bytes[size_t(i)] = uint8_t(255 - 37 * i);
        std::vector<float> out(size_t(count) + 16, SENTINEL);
        bytesToFloats(bytes.data(), count, out.data());
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(out[size_t(i)], float(bytes[size_t(i)])) << count << " bytes, at " << i;
        for (size_t i = size_t(count); i < out.size(); ++i)
            ASSERT_EQ(out[i], SENTINEL) << count << " bytes, written past the end at " << i;
    }
}

TEST(Modulation, NegativeZeroBecomesPlusZero)
{
    // 0 + (-0 * factor): the sum is -0 when the source is -0.
    std::vector<uint8_t> patch = patchWith(0, {{MOD_SRC_LFO1, 127, 2}});
    ModSources s = sources();
    s.lfo1 = -0.0f;
    float working[VOICE_PARAM_COUNT];
    buildWorkingParams(patch.data(), 0, VOICE_PARAM_COUNT, s, working);
    EXPECT_EQ(std::bit_cast<uint32_t>(working[2]), 0u);
}

} // namespace
