// The modulation rule shared by voices and channel strips: parameter bytes become floats,
// then each route of the patch adds its scaled source and clamps to 0..128 at once.
#pragma once

#include <cstdint>

constexpr int MOD_SRC_VELOCITY = 0;
constexpr int MOD_SRC_CONTROLLER = 1;  // 1..7: controllers 1 to 7 of the channel
constexpr int MOD_SRC_ENV1 = 8;
constexpr int MOD_SRC_ENV2 = 9;
constexpr int MOD_SRC_LFO1 = 10;
constexpr int MOD_SRC_LFO2 = 11;
constexpr int MOD_SRC_NOTE = 12;       // and every source number above

struct ModRoute {
    uint8_t source;
    uint8_t amount;       // factor (amount - 64) / 64
    uint8_t destination;  // a patch parameter index
};

// The values a route can read: a voice's own, or for a channel those of its last voice
// with the channel's controllers.
struct ModSources {
    float velocity;
    const uint8_t* controllers;  // [1..7] are controllers 1 to 7
    float env1, env2;
    float lfo1, lfo2;
    int32_t note;

    float value(int source) const;
};

// working[i] = patch[first + i] for i < count, then every route whose destination lies in
// first..first+count-1, in list order. `patch` is a whole patch: header and routes.
void buildWorkingParams(const uint8_t* patch, int first, int count, const ModSources& sources, float* working);
