// Patches, patch maps and a synthesizer fixture for the synthesizer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/RateConstants.h"
#include "synth/Patch.h"
#include "synth/PatchLayout.h"
#include "synth/Synth.h"
#include "synth/voice/Voice.h"
#include "synth/SynthProbe.h"

using namespace tallisk;

// The byte of a patch parameter by the bank's name ("channel.volume"), and of a global one
// ("reverb.volume"); a name the layout does not have fails the test.
inline size_t patchByte(std::string_view key)
{
    const int at = patchParamIndex(key);
    if (at < 0)
        throw std::invalid_argument("no patch parameter " + std::string(key));
    return size_t(at);
}

inline size_t globalByte(std::string_view key)
{
    const int at = globalParamIndex(key);
    if (at < 0)
        throw std::invalid_argument("no global parameter " + std::string(key));
    return size_t(at);
}

using NamedBytes = std::initializer_list<std::pair<std::string_view, uint8_t>>;

inline void setPatch(std::vector<uint8_t>& patch, NamedBytes values)
{
    for (const auto& [key, value] : values)
        patch.at(patchByte(key)) = value;
}

inline void setGlobals(std::vector<uint8_t>& globals, NamedBytes values)
{
    for (const auto& [key, value] : values)
        globals.at(globalByte(key)) = value;
}

// A plain audible patch: one triangle at unity, open filter, instant attack with full
// sustain, centred pan, volume 100, every effect off.
inline std::vector<uint8_t> plainPatch(uint8_t polyphony = 8)
{
    std::vector<uint8_t> p(PATCH_HEADER_SIZE, 0);
    setPatch(p, {{"panning", 64}, {"transpose", 64}, {"filter_balance", 64}});
    for (const std::string osc : {"osc1.", "osc2.", "osc3."})
        for (const char* param : {"transpose", "detune", "color"})
            p[patchByte(osc + param)] = 64;
    setPatch(p, {{"osc1.mode", OSC_TRISAW}, {"osc1.gain", 127}, {"filter1.cutoff", 127}, {"filter2.cutoff", 127}});
    setPatch(p, {{"env1.decay", 64}, {"env1.sustain", 127}, {"env1.sustain_time", 64}, {"env1.release", 40},
                 {"env1.gain", 127}, {"env2.sustain", 127}, {"env2.sustain_time", 64}, {"env2.gain", 127}});
    // Amount 64 is the chorus's and the delay's dry mix, feedback 64 none.
    setPatch(p, {{"channel.volume", 100}, {"chorus.amount", 64}, {"chorus.feedback", 64}, {"polyphony", polyphony}});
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
    setGlobals(g, {{"delay.amount", 64}, {"delay.feedback", 64}, {"master.high_cut", 127}});  // 127: exactly 1.0
    return g;
}

// A synthesizer at 44100 Hz over a given patch bank, with the master open.
class SynthFixture : public testing::Test {
protected:
    void start(const std::vector<std::vector<uint8_t>>& patches)
    {
        map = patchMap(patches);
        synth = std::make_unique<Synth>();
        synth->init(map.data(), DEFAULT_SAMPLE_RATE);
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
