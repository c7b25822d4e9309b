// Assigning image programs and adding the General MIDI controller routes to their patches.
#include "compiler/GmProgramMap.h"

#include <algorithm>
#include <cmath>

#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Voice.h"

namespace {

constexpr int CENTRE = 64;
constexpr int FULL = 127;  // a route adding 63/64 of its source
// The vibrato: LFO 2, a sine at about 5.5 Hz, its depth opened by the modulation wheel up
// to about half a semitone each way.
constexpr uint8_t VIBRATO_RATE = 77;
constexpr uint8_t VIBRATO_DEPTH = 65;
constexpr uint8_t WHEEL_TO_DEPTH = 96;
// The chorus send adds up to 26 to the chorus amount, 64 being none.
constexpr uint8_t CHORUS_SEND = 77;

void addRoute(std::vector<uint8_t>& patch, int source, int amount, int destination)
{
    patch.insert(patch.end(), {uint8_t(source), uint8_t(amount), uint8_t(destination)});
}

} // namespace

int bendSpanFor(double semitones)
{
    const double span = std::ceil(semitones - 1e-6);
    return int(std::clamp(span, 1.0, double(MAX_BEND_SPAN)));
}

std::vector<uint8_t> realisePatch(const std::vector<uint8_t>& patch, const ProgramUse& use, bool& vibrato)
{
    std::vector<uint8_t> out(patch.begin(), patch.begin() + PATCH_HEADER_SIZE);
    vibrato = !use.drums;
    // The patch's own controller routes meant its own song's controllers; LFO 2 in use
    // keeps its routes and takes the vibrato's place.
    const Patch given{patch.data()};
    for (uint32_t r = 0; r < given.routeCount(); ++r) {
        const ModRoute route = given.route(r);
        if (route.source >= MOD_SRC_CONTROLLER && route.source < MOD_SRC_CONTROLLER + 7)
            continue;
        if (route.source == MOD_SRC_LFO2)
            vibrato = false;
        addRoute(out, route.source, route.amount, route.destination);
    }

    const int channelVolume = FIRST_CHANNEL_PARAM + CHANNEL_VOLUME;
    out[size_t(channelVolume)] = 0;
    addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_LEVEL - 1, FULL, channelVolume);
    // Pan 64 lands on the patch's own panning p, pan 0 at the left: a patch panned right of
    // the centre moves by the pan itself (two routes adding 63/64 and 1/64 of it), one panned
    // left scales by the pan.
    const int own = out[VOICE_PANNING];
    if (own >= CENTRE) {
        out[VOICE_PANNING] = uint8_t(own - CENTRE);
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_PAN - 1, FULL, VOICE_PANNING);
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_PAN - 1, CENTRE + 1, VOICE_PANNING);
    } else {
        out[VOICE_PANNING] = 0;
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_PAN - 1, CENTRE + own, VOICE_PANNING);
    }
    const int reverb = FIRST_CHANNEL_PARAM + CHANNEL_REVERB_SEND;
    const int ownSend = std::min<int>(out[size_t(reverb)], 63);
    out[size_t(reverb)] = 0;
    if (ownSend > 0)
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_REVERB - 1, CENTRE + ownSend, reverb);
    addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_CHORUS - 1, CHORUS_SEND, FIRST_CHANNEL_PARAM + CHANNEL_CHORUS);
    if (!use.drums) {
        // Bend 64 lands on the patch's own transpose.
        out[VOICE_TRANSPOSE] = uint8_t(std::max(0, out[VOICE_TRANSPOSE] - use.bendSpan));
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_BEND - 1, CENTRE + use.bendSpan, VOICE_TRANSPOSE);
    }
    if (vibrato) {
        const size_t lfo2 = VOICE_LFOS + LFO_PARAM_COUNT;
        const uint8_t settings[LFO_PARAM_COUNT] = {uint8_t(LFO_SINE), 0, 0, VIBRATO_RATE, 0, uint8_t(LFO_BIPOLAR), 0};
        std::copy(settings, settings + LFO_PARAM_COUNT, out.begin() + long(lfo2));
        addRoute(out, MOD_SRC_CONTROLLER + GM_STREAM_MODULATION - 1, WHEEL_TO_DEPTH, int(lfo2) + LFO_PARAM_COUNT - 1);
        addRoute(out, MOD_SRC_LFO2, VIBRATO_DEPTH, VOICE_TRANSPOSE);
    }
    out[MOD_COUNT_INDEX] = uint8_t(std::min<size_t>((out.size() - PATCH_HEADER_SIZE) / MOD_ROUTE_SIZE, MAX_MOD_ROUTES));
    out.resize(PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * out[MOD_COUNT_INDEX]);
    return out;
}

GmProgramMap::GmProgramMap(const PatchBank* user, const std::string& userName, const PatchBank& melodic,
                           const PatchBank& drums)
    : user_(user), userName_(userName), melodic_(melodic), drums_(drums)
{
}

const BankPatch* GmProgramMap::find(const PatchBank& bank, int program) const
{
    for (const BankPatch& p : bank.patches)
        if (p.program == program)
            return &p;
    return nullptr;
}

int GmProgramMap::programFor(const ProgramUse& use)
{
    const auto known = numbers_.find(use);
    if (known != numbers_.end())
        return known->second;
    if (entries_.size() == size_t(MAX_PROGRAMS))
        return -1;
    Entry entry;
    entry.use = use;
    const BankPatch* patch = nullptr;
    if (use.drums) {
        patch = find(drums_, use.program);
        entry.source = "the drum kit's " + std::string(patch != nullptr ? patch->name : "group");
    } else {
        patch = user_ != nullptr ? find(*user_, use.program) : nullptr;
        if (patch != nullptr) {
            entry.source = userName_ + " program " + std::to_string(use.program);
        } else {
            patch = find(melodic_, use.program);
            entry.source = "General MIDI program " + std::to_string(use.program);
        }
        if (patch != nullptr && !patch->name.empty())
            entry.source += " (" + patch->name + ")";
        entry.source += ", bends up to " + std::to_string(use.bendSpan) + " semitones";
    }
    entry.bytes = realisePatch(patch != nullptr ? patch->bytes : initPatch(), use, entry.vibrato);
    const int number = int(entries_.size());
    entries_.push_back(std::move(entry));
    numbers_[use] = number;
    return number;
}

std::vector<BankPatch> GmProgramMap::patches() const
{
    std::vector<BankPatch> out;
    for (size_t i = 0; i < entries_.size(); ++i)
        out.push_back(BankPatch{int(i), entries_[i].source, entries_[i].bytes});
    return out;
}

std::vector<std::string> GmProgramMap::describe() const
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < entries_.size(); ++i)
        lines.push_back("image program " + std::to_string(i) + ": " + entries_[i].source);
    return lines;
}
