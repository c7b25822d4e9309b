// The golden renders' songs: tiny songs built in code, one per feature family. The golden
// test renders them; write_golden_images saves them as image files for other builds to render.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "player/ImageBuilder.h"
#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Synth.h"
#include "synth/voice/Voice.h"
#include "tests/player/BuiltImage.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

struct GoldenCase {
    const char* name;
    std::function<void(std::vector<uint8_t>& patch, std::vector<uint8_t>& globals)> shape;
    const char* speech = nullptr;  // sung on channel 15 when set
};

inline void setOsc(std::vector<uint8_t>& p, int osc, uint8_t mode, uint8_t color = 64, uint8_t gain = 127)
{
    const std::string unit = "osc" + std::to_string(osc + 1) + ".";
    p[patchByte(unit + "mode")] = mode;
    p[patchByte(unit + "color")] = color;
    p[patchByte(unit + "gain")] = gain;
}

inline void setFilter(std::vector<uint8_t>& p, uint8_t mode, uint8_t cutoff, uint8_t resonance)
{
    setPatch(p, {{"filter1.mode", mode}, {"filter1.cutoff", cutoff}, {"filter1.resonance", resonance}});
}

const GoldenCase CASES[] = {
    {"osc_trisaw", [](auto& p, auto&) { setOsc(p, 0, OSC_TRISAW, 20); }},
    {"osc_pulse", [](auto& p, auto&) { setOsc(p, 0, OSC_PULSE, 40); }},
    {"osc_sine_ring", [](auto& p, auto&) {
         setOsc(p, 0, OSC_SINE);
         setOsc(p, 1, OSC_SINE, 64, 100);
         setPatch(p, {{"osc2.ring_mod", 1}, {"osc2.transpose", 71}});
     }},
    {"osc_noise", [](auto& p, auto&) { setOsc(p, 0, OSC_NOISE, 90); }},
    {"osc_fm", [](auto& p, auto&) {
         setOsc(p, 0, OSC_SINE, 64, 60);
         setOsc(p, 1, OSC_FM);
     }},
    {"osc_aux", [](auto& p, auto&) { setOsc(p, 1, OSC_AUX_A, 64, 90); }},
    {"filter_state_variable", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setFilter(p, FILTER_LOWPASS, 70, 100);
         setPatch(p, {{"filter2.mode", FILTER_HIGHPASS}, {"filter2.cutoff", 40}, {"filter_routing", ROUTING_SERIAL}});
     }},
    {"filter_bands_parallel", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 30);
         setFilter(p, FILTER_BANDPASS, 80, 110);
         setPatch(p, {{"filter2.mode", FILTER_NOTCH}, {"filter2.cutoff", 60}, {"filter_routing", ROUTING_PARALLEL},
                      {"filter_balance", 40}});
     }},
    {"filter_ladder", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setFilter(p, FILTER_LADDER_LOW, 60, 120);
     }},
    {"filter_ladder_high_peak", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LADDER_HIGH, 50, 60);
         setPatch(p, {{"filter2.mode", FILTER_PEAK}, {"filter2.cutoff", 90}, {"filter_routing", ROUTING_SERIAL}});
     }},
    {"distortion_voice", [](auto& p, auto&) {
         setPatch(p, {{"distortion.mode", DIST_OVERDRIVE}, {"distortion.input_gain", 110}, {"distortion.param1", 40}});
     }},
    {"distortion_channel_crush", [](auto& p, auto&) {
         setPatch(p, {{"channel_distortion.mode", DIST_CRUSH}, {"channel_distortion.input_gain", 90},
                      {"channel_distortion.param1", 100}});
     }},
    {"distortion_decimate_clip", [](auto& p, auto&) {
         setPatch(p, {{"distortion.mode", DIST_DECIMATE}, {"distortion.param1", 70},
                      {"channel_distortion.mode", DIST_CLIP}, {"channel_distortion.input_gain", 100},
                      {"channel_distortion.param1", 100}});
     }},
    {"distortion_filter_mode", [](auto& p, auto&) {
         setPatch(p, {{"channel_distortion.mode", DIST_FILTER + 2}, {"channel_distortion.input_gain", 80},
                      {"channel_distortion.param1", 70}, {"channel_distortion.param2", 90}});
     }},
    {"chorus", [](auto& p, auto&) {
         setPatch(p, {{"chorus.amount", 96}, {"chorus.feedback", 90}, {"chorus.left_delay", 20},
                      {"chorus.right_delay", 30}, {"chorus.lfo_rate", 70}, {"chorus.depth", 30}, {"chorus.phase", 0}});
     }},
    {"compressor", [](auto& p, auto&) {
         setPatch(p, {{"compressor.detection", 1}, {"compressor.stereo", 1}, {"compressor.auto_gain", 1},
                      {"compressor.look_ahead", 10}, {"compressor.threshold", 40}, {"compressor.ratio", 90},
                      {"compressor.attack", 30}, {"compressor.release", 60}, {"compressor.output_gain", 64}});
     }},
    {"bass_boost", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setPatch(p, {{"channel.bass_boost", 100}});
     }},
    {"reverb", [](auto& p, auto& g) {
         setPatch(p, {{"channel.reverb_send", 100}});
         setGlobals(g, {{"reverb.time", 90}, {"reverb.high_cut", 80}, {"reverb.low_cut", 20}, {"reverb.volume", 100}});
     }},
    {"delay", [](auto& p, auto& g) {
         setPatch(p, {{"channel.delay_send", 110}});
         setGlobals(g, {{"delay.amount", 100}, {"delay.feedback", 90}, {"delay.left_delay", 8},
                        {"delay.right_delay", 12}, {"delay.lfo_rate", 40}, {"delay.depth", 10}});
     }},
    {"master_filters_compressor", [](auto&, auto& g) {
         setGlobals(g, {{"master.low_cut", 30}, {"master.high_cut", 60}, {"compressor.detection", 2},
                        {"compressor.stereo", 2}, {"compressor.look_ahead", 20}, {"compressor.threshold", 30},
                        {"compressor.ratio", 100}, {"compressor.attack", 20}, {"compressor.release", 50},
                        {"compressor.output_gain", 70}});
     }},
    {"modulation_lfo_envelope", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LOWPASS, 40, 80);
         setPatch(p, {{"lfo1.mode", LFO_SINE}, {"lfo1.rate", 80}, {"lfo1.amplify", 60}});
         p = withRoutes(p, {MOD_SRC_LFO1, 100, uint8_t(patchByte("filter1.cutoff")), MOD_SRC_ENV2, 90,
                            uint8_t(patchByte("osc1.color")), MOD_SRC_VELOCITY, 80, uint8_t(patchByte("panning")),
                            MOD_SRC_NOTE, 70, uint8_t(patchByte("channel.volume"))});
         setPatch(p, {{"env2.decay", 50}, {"env2.sustain", 20}});
     }},
    {"speech", [](auto& p, auto&) { setOsc(p, 0, OSC_PULSE, 30); }, "hh eh 2l ow ! w er l d _"},
};

// The song: a short phrase on channel 0 (and on channel 1 for the aux case), or on the
// speech channel with a text.
inline std::vector<uint8_t> buildSong(const GoldenCase& c)
{
    std::vector<uint8_t> patch = plainPatch();
    std::vector<uint8_t> globals = openGlobals();
    c.shape(patch, globals);
    ImageBuilder b;
    b.timeDivision = 96;
    b.endTick = 400;
    b.tempo(0, 500000);
    b.globals = globals;
    b.patches = {patch, plainPatch()};
    const int channel = c.speech ? SPEECH_CHANNEL : 0;
    const uint8_t notes[] = {48, 55, 60, 64};
    for (int i = 0; i < 4; ++i) {
        const uint32_t tick = uint32_t(i) * 48;
        b.note(channel, tick, notes[i], uint8_t(70 + 15 * i)).note(channel, tick + 40, notes[i], 0);
    }
    if (c.speech) {
        b.speechTexts = {c.speech};
        for (uint32_t tick : {0u, 96u, 192u})
            b.note(channel, tick, 60, 100).note(channel, tick + 90, 60, 0);
    }
    if (std::strcmp(c.name, "osc_aux") == 0) {
        // Channel 0 plays a plain patch that sends to aux bus A; channel 1 hears it
        // through its aux oscillator.
        b.patches[1][62] = 100;
        b.program(0, 0, 1);
        b.program(1, 0, 0).note(1, 0, 60, 100).note(1, 300, 60, 0);
    }
    return imageOf(b);
}

} // namespace
