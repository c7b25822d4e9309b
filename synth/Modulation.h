// The modulation rule shared by voices and channel strips: parameter bytes become floats,
// then each route of the patch adds its scaled source and clamps to 0..128 at once.
#pragma once

#include <cstdint>

namespace tallisk {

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

    // Inline: the route loop reads it once per route.
    float value(int source) const
    {
        if (source == MOD_SRC_VELOCITY)
            return velocity;
        if (source < MOD_SRC_ENV1)
            return float(controllers[source]);
        switch (source) {
        case MOD_SRC_ENV1:
            return env1;
        case MOD_SRC_ENV2:
            return env2;
        case MOD_SRC_LFO1:
            return lfo1;
        case MOD_SRC_LFO2:
            return lfo2;
        default:
            return float((note - 48) * 2);
        }
    }
};

// out[i] = float(in[i]) for i < count; reads and writes nothing outside the two ranges.
void bytesToFloats(const uint8_t* in, int count, float* out);

// working[i] = patch[first + i] for i < count, then every route whose destination lies in
// first..first+count-1, in list order. `patch` is a whole patch: header and routes.
void buildWorkingParams(const uint8_t* patch, int first, int count, const ModSources& sources, float* working);

}  // namespace tallisk
