// Patches, patch maps and a synthesizer fixture for the synthesizer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/Patch.h"
#include "synth/Synth.h"
#include "synth/voice/Voice.h"
#include "synth/SynthProbe.h"

// A plain audible patch: one triangle at unity, open filter, instant attack with full
// sustain, centred pan, volume 100, every effect off.
inline std::vector<uint8_t> plainPatch(uint8_t polyphony = 8)
{
    std::vector<uint8_t> p(PATCH_HEADER_SIZE, 0);
    p[VOICE_PANNING] = 64;
    p[VOICE_TRANSPOSE] = 64;
    for (int o = 0; o < 3; ++o) {
        uint8_t* osc = &p[VOICE_OSCILLATORS + 6 * o];
        osc[2] = 64;  // transpose
        osc[3] = 64;  // detune
        osc[4] = 64;  // colour
    }
    p[VOICE_OSCILLATORS + 0] = 1;  // oscillator 1: triangle-saw
    p[VOICE_OSCILLATORS + 5] = 127;
    p[VOICE_FILTERS + 1] = 127;  // filter 1 open (bypass mode 0)
    p[VOICE_FILTERS + 4] = 127;
    p[VOICE_BALANCE] = 64;
    uint8_t* env1 = &p[VOICE_ENVELOPES];
    env1[0] = 0;    // attack
    env1[1] = 64;   // decay
    env1[2] = 127;  // sustain
    env1[3] = 64;   // sustain time: hold
    env1[4] = 40;   // release
    env1[5] = 127;  // gain
    uint8_t* env2 = &p[VOICE_ENVELOPES + 6];
    env2[2] = 127;
    env2[3] = 64;
    env2[5] = 127;
    p[59] = 100;  // channel volume
    p[72] = 64;   // chorus amount: off
    p[73] = 64;   // chorus feedback: none
    p[POLYPHONY_INDEX] = polyphony;
    return p;
}

inline std::vector<uint8_t> withRoutes(std::vector<uint8_t> patch, const std::vector<uint8_t>& routes)
{
    patch[MOD_COUNT_INDEX] = uint8_t(routes.size() / MOD_ROUTE_SIZE);
    patch.insert(patch.end(), routes.begin(), routes.end());
    return patch;
}

inline std::vector<uint8_t> patchMap(const std::vector<std::vector<uint8_t>>& patches)
{
    std::vector<uint8_t> map;
    uint32_t offset = uint32_t(4 * patches.size());
    for (const auto& patch : patches) {
        for (int i = 0; i < 4; ++i)
            map.push_back(uint8_t(offset >> (8 * i)));
        offset += uint32_t(patch.size());
    }
    for (const auto& patch : patches)
        map.insert(map.end(), patch.begin(), patch.end());
    return map;
}

// Global parameters with the master filters open and every effect off.
inline std::vector<uint8_t> openGlobals()
{
    std::vector<uint8_t> g(GLOBAL_PARAM_COUNT, 0);
    g[GLOBAL_DELAY] = 64;      // delay amount: off
    g[GLOBAL_DELAY + 1] = 64;  // feedback: none
    g[GLOBAL_HIGH_CUT] = 127;  // exactly 1.0: open
    return g;
}

// A synthesizer at 44100 Hz over a given patch bank, with the master open.
class SynthFixture : public testing::Test {
protected:
    void start(const std::vector<std::vector<uint8_t>>& patches)
    {
        map = patchMap(patches);
        synth = std::make_unique<Synth>();
        synth->init(map.data(), 44100);
        synth->setGlobals(globals.data());
    }
    void midi(std::vector<uint8_t> bytes)
    {
        bytes.push_back(MIDI_END_MARKER);
        synth->processMidi(bytes.data());
    }
    SynthState& state() const { return SynthProbe::state(*synth); }
    // Renders whole frames and returns them.
    std::vector<float> frames(int count)
    {
        std::vector<float> out(size_t(2 * 128 * count));
        synth->render(out.data(), 128 * count, nullptr, 0);
        return out;
    }

    std::vector<uint8_t> map, globals = openGlobals();
    std::unique_ptr<Synth> synth;
};
