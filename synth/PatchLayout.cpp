// Each unit's parameter list, and where the patch and the global block place the units.
#include "synth/PatchLayout.h"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/voice/Voice.h"

namespace tallisk {

namespace {

// A name list indexed by the mode constants themselves.
ParamNames named(std::initializer_list<std::pair<int, const char*>> entries)
{
    ParamNames names;
    for (const auto& [value, name] : entries) {
        if (names.size() <= size_t(value))
            names.resize(size_t(value) + 1);
        names[size_t(value)] = name;
    }
    return names;
}

const ParamNames OSC_MODES = named({{OSC_OFF, "off"},
                                    {OSC_TRISAW, "trisaw"},
                                    {OSC_PULSE, "pulse"},
                                    {OSC_SINE, "sine"},
                                    {OSC_NOISE, "noise"},
                                    {OSC_FM, "fm"},
                                    {OSC_AUX_A, "aux_a"},
                                    {OSC_AUX_B, "aux_b"}});
const ParamNames FILTER_MODES = named({{FILTER_BYPASS, "bypass"},
                                       {FILTER_LOWPASS, "lowpass"},
                                       {FILTER_BANDPASS, "bandpass"},
                                       {FILTER_HIGHPASS, "highpass"},
                                       {FILTER_NOTCH, "notch"},
                                       {FILTER_PEAK, "peak"},
                                       {FILTER_LADDER_LOW, "ladder_low"},
                                       {FILTER_LADDER_HIGH, "ladder_high"}});
// The filter modes of the distortion unit run its filters in filter mode (mode - 4).
constexpr int DIST_FILTER_BASE = DIST_FILTER - FILTER_LOWPASS;
const ParamNames DISTORTION_MODES = named({{DIST_OFF, "off"},
                                           {DIST_OVERDRIVE, "overdrive"},
                                           {DIST_CLIP, "clip"},
                                           {DIST_CRUSH, "crush"},
                                           {DIST_DECIMATE, "decimate"},
                                           {DIST_FILTER_BASE + FILTER_LOWPASS, "lowpass"},
                                           {DIST_FILTER_BASE + FILTER_BANDPASS, "bandpass"},
                                           {DIST_FILTER_BASE + FILTER_HIGHPASS, "highpass"},
                                           {DIST_FILTER_BASE + FILTER_NOTCH, "notch"},
                                           {DIST_FILTER_BASE + FILTER_PEAK, "peak"},
                                           {DIST_FILTER_BASE + FILTER_LADDER_LOW, "ladder_low"},
                                           {DIST_FILTER_BASE + FILTER_LADDER_HIGH, "ladder_high"}});
const ParamNames LFO_MODES = named({{LFO_SAW, "saw"},
                                    {LFO_TRIANGLE, "triangle"},
                                    {LFO_SQUARE, "square"},
                                    {LFO_SINE, "sine"},
                                    {LFO_SAMPLE_HOLD, "sample_hold"}});
const ParamNames POLARITIES = named({{LFO_POSITIVE, "positive"}, {LFO_NEGATIVE, "negative"}, {LFO_BIPOLAR, "bipolar"}});
const ParamNames ROUTINGS =
    named({{ROUTING_SINGLE, "single"}, {ROUTING_SERIAL, "serial"}, {ROUTING_PARALLEL, "parallel"}});
const ParamNames KEY_SYNCS = {"off", "phase", "full"};
const ParamNames EFFECT_ORDERS = {"distortion_first", "chorus_first"};
const ParamNames DETECTIONS = {"off", "peak", "rms"};

const ParamNames MOD_SOURCES = named({{MOD_SRC_VELOCITY, "velocity"},
                                      {MOD_SRC_CONTROLLER + 0, "cc1"},
                                      {MOD_SRC_CONTROLLER + 1, "cc2"},
                                      {MOD_SRC_CONTROLLER + 2, "cc3"},
                                      {MOD_SRC_CONTROLLER + 3, "cc4"},
                                      {MOD_SRC_CONTROLLER + 4, "cc5"},
                                      {MOD_SRC_CONTROLLER + 5, "cc6"},
                                      {MOD_SRC_CONTROLLER + 6, "cc7"},
                                      {MOD_SRC_ENV1, "env1"},
                                      {MOD_SRC_ENV2, "env2"},
                                      {MOD_SRC_LFO1, "lfo1"},
                                      {MOD_SRC_LFO2, "lfo2"},
                                      {MOD_SRC_NOTE, "note"}});

constexpr UnitParam flag(const char* name, uint8_t initial) { return {name, initial, ParamStyle::Flag}; }
constexpr UnitParam choice(const char* name, uint8_t initial, const ParamNames& names)
{
    return {name, initial, ParamStyle::Named, &names};
}

// ---- Each unit's parameters, in the order of its parameter block ----

// The first oscillator sounds in the neutral patch; the others start silent.
constexpr UnitParam FIRST_OSCILLATOR[] = {
    choice("mode", OSC_TRISAW, OSC_MODES), flag("ring_mod", 0), {"transpose", 64}, {"detune", 64}, {"color", 64}, {"gain", 127}};
constexpr UnitParam OTHER_OSCILLATOR[] = {
    choice("mode", OSC_OFF, OSC_MODES), flag("ring_mod", 0), {"transpose", 64}, {"detune", 64}, {"color", 64}, {"gain", 127}};
static_assert(std::size(FIRST_OSCILLATOR) == OSCILLATOR_PARAM_COUNT);
static_assert(std::size(OTHER_OSCILLATOR) == OSCILLATOR_PARAM_COUNT);

constexpr UnitParam FILTER[] = {choice("mode", FILTER_BYPASS, FILTER_MODES), {"cutoff", 127}, {"resonance", 0}};
static_assert(std::size(FILTER) == FILTER_PARAM_COUNT);

constexpr UnitParam DISTORTION[] = {
    choice("mode", DIST_OFF, DISTORTION_MODES), {"input_gain", 32}, {"param1", 127}, {"param2", 64}};
static_assert(std::size(DISTORTION) == DISTORTION_PARAM_COUNT);

constexpr UnitParam ENVELOPE[] = {{"attack", 0},       {"decay", 64},   {"sustain", 127},
                                  {"sustain_time", 64}, {"release", 48}, {"gain", 127}};
static_assert(std::size(ENVELOPE) == ENVELOPE_PARAM_COUNT);

constexpr UnitParam LFO[] = {choice("mode", LFO_SINE, LFO_MODES),
                             flag("key_sync", 0),
                             flag("envelope_mode", 0),
                             {"rate", 64},
                             {"phase", 0},
                             choice("polarity", LFO_POSITIVE, POLARITIES),
                             {"amplify", 127}};
static_assert(std::size(LFO) == LFO_PARAM_COUNT);

// The voice's own parameters, in the gaps between its units.
constexpr UnitParam VOICE_PITCH[] = {{"panning", 64}, {"transpose", 64}};
static_assert(VOICE_PANNING == 0 && VOICE_TRANSPOSE == 1 && std::size(VOICE_PITCH) == VOICE_OSCILLATORS);
constexpr UnitParam VOICE_FILTER_ROUTING[] = {choice("filter_routing", ROUTING_SINGLE, ROUTINGS),
                                              {"filter_balance", 64}};
static_assert(VOICE_BALANCE == VOICE_ROUTING + 1 && VOICE_DISTORTION == VOICE_ROUTING + 2);
constexpr UnitParam VOICE_KEY_SYNC_MODE[] = {choice("key_sync", 0, KEY_SYNCS)};
static_assert(VOICE_KEY_SYNC + 1 == VOICE_PARAM_COUNT);

// The channel strip's own parameters, before its units.
constexpr UnitParam CHANNEL[] = {{"volume", 0},
                                 {"aux_a_receive", 0},
                                 {"aux_b_receive", 0},
                                 {"aux_a_send", 0},
                                 {"aux_b_send", 0},
                                 {"reverb_send", 0},
                                 {"delay_send", 0},
                                 choice("effect_order", 0, EFFECT_ORDERS),
                                 {"bass_boost", 0}};
static_assert(CHANNEL_VOLUME == 0 && std::size(CHANNEL) == CHANNEL_DISTORTION);
static_assert(CHANNEL_BASS_BOOST + BASS_BOOST_PARAM_COUNT == CHANNEL_DISTORTION);

// The modulated delay as the channel's chorus and as the global delay, with their own defaults.
constexpr UnitParam CHORUS[] = {{"amount", 64},   {"feedback", 64}, {"left_delay", 24}, {"right_delay", 32},
                                {"lfo_rate", 48}, {"depth", 24},    {"phase", 0}};
constexpr UnitParam DELAY[] = {{"amount", 64}, {"feedback", 64}, {"left_delay", 32}, {"right_delay", 48},
                               {"lfo_rate", 0}, {"depth", 0},     {"phase", 64}};
static_assert(std::size(CHORUS) == MOD_DELAY_PARAM_COUNT && std::size(DELAY) == MOD_DELAY_PARAM_COUNT);
static_assert(CHANNEL_CHORUS + MOD_DELAY_PARAM_COUNT == CHANNEL_COMPRESSOR);

constexpr UnitParam COMPRESSOR[] = {choice("detection", 0, DETECTIONS),
                                    flag("stereo", 0),
                                    flag("auto_gain", 0),
                                    {"look_ahead", 0},
                                    {"threshold", 64},
                                    {"ratio", 64},
                                    {"attack", 40},
                                    {"release", 60},
                                    {"output_gain", 64}};
static_assert(std::size(COMPRESSOR) == COMPRESSOR_PARAM_COUNT);

constexpr UnitParam POLYPHONY[] = {{"polyphony", 8}};
static_assert(FIRST_CHANNEL_PARAM + CHANNEL_PARAM_COUNT == int(POLYPHONY_INDEX));

constexpr UnitParam REVERB[] = {{"time", 80}, {"high_cut", 80}, {"low_cut", 16}, {"volume", 0}};
static_assert(std::size(REVERB) == REVERB_PARAM_COUNT && GLOBAL_REVERB + REVERB_PARAM_COUNT == GLOBAL_DELAY);
static_assert(GLOBAL_DELAY + MOD_DELAY_PARAM_COUNT == GLOBAL_LOW_CUT);

constexpr UnitParam MASTER_LOW_CUT[] = {{"low_cut", 0}};
constexpr UnitParam MASTER_HIGH_CUT[] = {{"high_cut", 127}};
static_assert(GLOBAL_HIGH_CUT == GLOBAL_LOW_CUT + 1 && GLOBAL_COMPRESSOR == GLOBAL_HIGH_CUT + 1);
static_assert(GLOBAL_COMPRESSOR + COMPRESSOR_PARAM_COUNT == int(GLOBAL_PARAM_COUNT));

std::string numbered(const char* unit, int i) { return unit + std::to_string(i + 1); }

std::vector<UnitPlacement> makePatchLayout()
{
    std::vector<UnitPlacement> p;
    p.push_back({"", VOICE_PANNING, VOICE_PITCH});
    for (int i = 0; i < OSCILLATOR_COUNT; ++i)
        p.push_back({numbered("osc", i), VOICE_OSCILLATORS + i * OSCILLATOR_PARAM_COUNT,
                     i == 0 ? std::span<const UnitParam>(FIRST_OSCILLATOR) : OTHER_OSCILLATOR});
    for (int i = 0; i < 2; ++i)
        p.push_back({numbered("filter", i), VOICE_FILTERS + i * FILTER_PARAM_COUNT, FILTER});
    p.push_back({"", VOICE_ROUTING, VOICE_FILTER_ROUTING});
    p.push_back({"distortion", VOICE_DISTORTION, DISTORTION});
    for (int i = 0; i < 2; ++i)
        p.push_back({numbered("env", i), VOICE_ENVELOPES + i * ENVELOPE_PARAM_COUNT, ENVELOPE});
    for (int i = 0; i < 2; ++i)
        p.push_back({numbered("lfo", i), VOICE_LFOS + i * LFO_PARAM_COUNT, LFO});
    p.push_back({"", VOICE_KEY_SYNC, VOICE_KEY_SYNC_MODE});
    p.push_back({"channel", FIRST_CHANNEL_PARAM + CHANNEL_VOLUME, CHANNEL});
    p.push_back({"channel_distortion", FIRST_CHANNEL_PARAM + CHANNEL_DISTORTION, DISTORTION});
    p.push_back({"chorus", FIRST_CHANNEL_PARAM + CHANNEL_CHORUS, CHORUS});
    p.push_back({"compressor", FIRST_CHANNEL_PARAM + CHANNEL_COMPRESSOR, COMPRESSOR});
    p.push_back({"", int(POLYPHONY_INDEX), POLYPHONY});
    return p;
}

std::vector<UnitPlacement> makeGlobalLayout()
{
    return {{"reverb", GLOBAL_REVERB, REVERB},
            {"delay", GLOBAL_DELAY, DELAY},
            {"master", GLOBAL_LOW_CUT, MASTER_LOW_CUT},
            {"master", GLOBAL_HIGH_CUT, MASTER_HIGH_CUT},
            {"compressor", GLOBAL_COMPRESSOR, COMPRESSOR}};
}

int indexIn(const std::vector<UnitPlacement>& layout, std::string_view key)
{
    for (const UnitPlacement& unit : layout) {
        std::string_view rest = key;
        if (!unit.group.empty()) {
            if (rest.substr(0, unit.group.size()) != unit.group || rest.substr(unit.group.size(), 1) != ".")
                continue;
            rest.remove_prefix(unit.group.size() + 1);
        }
        for (size_t i = 0; i < unit.params.size(); ++i)
            if (rest == unit.params[i].name)
                return unit.first + int(i);
    }
    return -1;
}

} // namespace

const std::vector<UnitPlacement>& patchLayout()
{
    static const std::vector<UnitPlacement> layout = makePatchLayout();
    return layout;
}

const std::vector<UnitPlacement>& globalLayout()
{
    static const std::vector<UnitPlacement> layout = makeGlobalLayout();
    return layout;
}

const ParamNames& modSourceNames() { return MOD_SOURCES; }

int patchParamIndex(std::string_view key) { return indexIn(patchLayout(), key); }
int globalParamIndex(std::string_view key) { return indexIn(globalLayout(), key); }

}  // namespace tallisk
