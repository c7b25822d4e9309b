// The golden renders' songs: tiny songs built in code, one per feature family. The golden
// test renders them; write_golden_images saves them as image files for other builds to render.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "player/ImageBuilder.h"
#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Synth.h"
#include "synth/voice/Voice.h"
#include "tests/synth/TestPatches.h"

namespace {

struct GoldenCase {
    const char* name;
    std::function<void(std::vector<uint8_t>& patch, std::vector<uint8_t>& globals)> shape;
    const char* speech = nullptr;  // sung on channel 15 when set
};

inline void setOsc(std::vector<uint8_t>& p, int osc, uint8_t mode, uint8_t color = 64, uint8_t gain = 127)
{
    uint8_t* o = &p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * osc];
    o[0] = mode;
    o[4] = color;
    o[5] = gain;
}

inline void setFilter(std::vector<uint8_t>& p, uint8_t mode, uint8_t cutoff, uint8_t resonance)
{
    p[VOICE_FILTERS] = mode;
    p[VOICE_FILTERS + 1] = cutoff;
    p[VOICE_FILTERS + 2] = resonance;
}

const GoldenCase CASES[] = {
    {"osc_trisaw", [](auto& p, auto&) { setOsc(p, 0, OSC_TRISAW, 20); }},
    {"osc_pulse", [](auto& p, auto&) { setOsc(p, 0, OSC_PULSE, 40); }},
    {"osc_sine_ring", [](auto& p, auto&) {
         setOsc(p, 0, OSC_SINE);
         setOsc(p, 1, OSC_SINE, 64, 100);
         p[VOICE_OSCILLATORS + 6 + 1] = 1;  // ring modulation
         p[VOICE_OSCILLATORS + 6 + 2] = 71;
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
         p[VOICE_FILTERS + 3] = FILTER_HIGHPASS;
         p[VOICE_FILTERS + 4] = 40;
         p[VOICE_ROUTING] = ROUTING_SERIAL;
     }},
    {"filter_bands_parallel", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 30);
         setFilter(p, FILTER_BANDPASS, 80, 110);
         p[VOICE_FILTERS + 3] = FILTER_NOTCH;
         p[VOICE_FILTERS + 4] = 60;
         p[VOICE_ROUTING] = ROUTING_PARALLEL;
         p[VOICE_BALANCE] = 40;
     }},
    {"filter_ladder", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setFilter(p, FILTER_LADDER_LOW, 60, 120);
     }},
    {"filter_ladder_high_peak", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LADDER_HIGH, 50, 60);
         p[VOICE_FILTERS + 3] = FILTER_PEAK;
         p[VOICE_FILTERS + 4] = 90;
         p[VOICE_ROUTING] = ROUTING_SERIAL;
     }},
    {"distortion_voice", [](auto& p, auto&) {
         p[VOICE_DISTORTION] = DIST_OVERDRIVE;
         p[VOICE_DISTORTION + 1] = 110;
         p[VOICE_DISTORTION + 2] = 40;
     }},
    {"distortion_channel_crush", [](auto& p, auto&) {
         p[CHANNEL_DISTORTION + 59] = DIST_CRUSH;
         p[CHANNEL_DISTORTION + 60] = 90;
         p[CHANNEL_DISTORTION + 61] = 100;
     }},
    {"distortion_decimate_clip", [](auto& p, auto&) {
         p[VOICE_DISTORTION] = DIST_DECIMATE;
         p[VOICE_DISTORTION + 2] = 70;
         p[CHANNEL_DISTORTION + 59] = DIST_CLIP;
         p[CHANNEL_DISTORTION + 60] = 100;
         p[CHANNEL_DISTORTION + 61] = 100;
     }},
    {"distortion_filter_mode", [](auto& p, auto&) {
         p[CHANNEL_DISTORTION + 59] = DIST_FILTER + 2;
         p[CHANNEL_DISTORTION + 60] = 80;
         p[CHANNEL_DISTORTION + 61] = 70;
         p[CHANNEL_DISTORTION + 62] = 90;
     }},
    {"chorus", [](auto& p, auto&) {
         uint8_t* c = &p[CHANNEL_CHORUS + 59];
         c[0] = 96;
         c[1] = 90;
         c[2] = 20;
         c[3] = 30;
         c[4] = 70;
         c[5] = 30;
         c[6] = 0;
     }},
    {"compressor", [](auto& p, auto&) {
         uint8_t* c = &p[CHANNEL_COMPRESSOR + 59];
         c[0] = 1;
         c[1] = 1;
         c[2] = 1;
         c[3] = 10;
         c[4] = 40;
         c[5] = 90;
         c[6] = 30;
         c[7] = 60;
         c[8] = 64;
     }},
    {"bass_boost", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         p[CHANNEL_BASS_BOOST + 59] = 100;
     }},
    {"reverb", [](auto& p, auto& g) {
         p[64] = 100;
         g[GLOBAL_REVERB] = 90;
         g[GLOBAL_REVERB + 1] = 80;
         g[GLOBAL_REVERB + 2] = 20;
         g[GLOBAL_REVERB + 3] = 100;
     }},
    {"delay", [](auto& p, auto& g) {
         p[65] = 110;
         g[GLOBAL_DELAY] = 100;
         g[GLOBAL_DELAY + 1] = 90;
         g[GLOBAL_DELAY + 2] = 8;
         g[GLOBAL_DELAY + 3] = 12;
         g[GLOBAL_DELAY + 4] = 40;
         g[GLOBAL_DELAY + 5] = 10;
     }},
    {"master_filters_compressor", [](auto&, auto& g) {
         g[GLOBAL_LOW_CUT] = 30;
         g[GLOBAL_HIGH_CUT] = 60;
         uint8_t* c = &g[GLOBAL_COMPRESSOR];
         c[0] = 2;
         c[1] = 2;
         c[3] = 20;
         c[4] = 30;
         c[5] = 100;
         c[6] = 20;
         c[7] = 50;
         c[8] = 70;
     }},
    {"modulation_lfo_envelope", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LOWPASS, 40, 80);
         uint8_t* lfo = &p[VOICE_LFOS];
         lfo[0] = 3;   // sine
         lfo[3] = 80;  // rate
         lfo[6] = 60;  // amplify
         p = withRoutes(p, {MOD_SRC_LFO1, 100, uint8_t(VOICE_FILTERS + 1), MOD_SRC_ENV2, 90, uint8_t(VOICE_OSCILLATORS + 4),
                            MOD_SRC_VELOCITY, 80, uint8_t(VOICE_PANNING), MOD_SRC_NOTE, 70, 59});
         uint8_t* env2 = &p[VOICE_ENVELOPES + 6];
         env2[1] = 50;
         env2[2] = 20;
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
    return b.build();
}

} // namespace
