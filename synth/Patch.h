// Byte layout of a patch and of the global parameter block.
#pragma once

#include <cstdint>

#include "synth/Modulation.h"
#include "synth/voice/Voice.h"  // VOICE_PARAM_COUNT: the patch bytes each voice holds, from 0

constexpr uint32_t PATCH_HEADER_SIZE = 90;
constexpr uint32_t MOD_ROUTE_SIZE = 3;
constexpr uint32_t POLYPHONY_INDEX = 88;
constexpr uint32_t MOD_COUNT_INDEX = 89;
constexpr uint32_t GLOBAL_PARAM_COUNT = 22;
constexpr int FIRST_CHANNEL_PARAM = VOICE_PARAM_COUNT;
constexpr int CHANNEL_PARAM_COUNT = 29;   // patch bytes 59..87, held per channel

// A patch read in place: its header of parameter bytes, then its modulation routes.
struct Patch {
    const uint8_t* bytes;

    uint8_t operator[](uint32_t index) const { return bytes[index]; }
    uint32_t routeCount() const { return bytes[MOD_COUNT_INDEX]; }
    ModRoute route(uint32_t r) const
    {
        const uint8_t* p = bytes + PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * r;
        return {p[0], p[1], p[2]};
    }
    // Header and routes.
    uint32_t size() const { return PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * routeCount(); }
};

// Where each block starts in the global parameters.
constexpr int GLOBAL_REVERB = 0;
constexpr int GLOBAL_DELAY = 4;
constexpr int GLOBAL_LOW_CUT = 11;
constexpr int GLOBAL_HIGH_CUT = 12;
constexpr int GLOBAL_COMPRESSOR = 13;
