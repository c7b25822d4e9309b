// The per-channel controller state of a General MIDI player, kept while the file's events
// go by, and the stream values and note events that reproduce it on this synthesizer.
#include "compiler/ControllerRealiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "compiler/DrumSplitter.h"
#include "compiler/GmProgramMap.h"
#include "synth/VoiceAllocator.h"

namespace tallisk {

namespace {

constexpr int DRUM_CHANNEL = 9;
constexpr int SINGING_CHANNEL = 15;
constexpr int STREAMS = 7;
constexpr int BEND_CENTRE = 8192;
constexpr int NULL_PARAMETER = 127;

// General MIDI controller numbers.
enum : uint8_t {
    CC_BANK_SELECT = 0,
    CC_MODULATION = 1,
    CC_DATA_ENTRY = 6,
    CC_VOLUME = 7,
    CC_PAN = 10,
    CC_EXPRESSION = 11,
    CC_BANK_SELECT_LSB = 32,
    CC_DATA_ENTRY_LSB = 38,
    CC_SUSTAIN = 64,
    CC_REVERB = 91,
    CC_CHORUS = 93,
    CC_NRPN_LSB = 98,
    CC_NRPN_MSB = 99,
    CC_RPN_LSB = 100,
    CC_RPN_MSB = 101,
    CC_ALL_SOUND_OFF = 120,
    CC_RESET_CONTROLLERS = 121,
    CC_ALL_NOTES_OFF = 123,
};

struct Place {
    int track = 0;
    uint32_t tick = 0;
    size_t offset = 0;
    uint32_t fileTick = 0;  // what the user's file calls the tick
};

std::string placeOf(const Place& p)
{
    return "track " + std::to_string(p.track) + ", tick " + std::to_string(p.fileTick) + " (byte " +
           std::to_string(p.offset) + ")";
}

double square(double x) { return x * x; }

std::string events(uint32_t n) { return std::to_string(n) + (n == 1 ? " event" : " events"); }

// What a General MIDI channel holds between its events.
struct SourceState {
    int program = 0;
    int volume = 100, expression = 127, pan = 64, modulation = 0, reverb = 40, chorus = 0;
    int bend = BEND_CENTRE;
    int rangeSemitones = 2, rangeCents = 0;
    int rpnMsb = NULL_PARAMETER, rpnLsb = NULL_PARAMETER;
    bool nrpn = false;
    bool pedal = false;
    std::array<bool, 128> sounding{};
    std::array<bool, 128> held{};

    double range() const { return rangeSemitones + rangeCents / 100.0; }
    int span() const { return bendSpanFor(range()); }
    // General MIDI's volume and expression curves, 40 log10(v / 127) dB each, on the
    // synthesizer's linear channel volume.
    int level() const { return int(std::lround(127.0 * square(volume / 127.0) * square(expression / 127.0))); }
    int bendValue() const
    {
        const double semitones = (bend - BEND_CENTRE) / double(BEND_CENTRE) * range();
        return int(std::clamp<long>(std::lround(64 + semitones * 64.0 / span()), 0, 127));
    }
};

// One channel of the image and the values its synthesizer channel holds.
struct Output {
    int channel = 0;
    bool drums = false;
    int group = 0;  // the drum group whose patch plays here
    int source = 0;
    bool open = false;
    int program = -1;
    std::array<int, STREAMS + 1> wanted{};
    std::array<int, STREAMS + 1> held{};  // what the synthesizer has, stream by stream
    std::array<long, STREAMS + 1> lastEvent{};
    long lastProgram = -1;
    std::vector<MidiEvent> events;
    std::vector<int> programsUsed;
};

class Realiser {
public:
    Realiser(const MidiFile& midi, const std::string& midiName, const PatchBank* user, const std::string& userName,
             const PatchBank& melodic, const PatchBank& drums, bool singing, const FileTicks* fileTicks)
        : midi_(midi), midiName_(midiName), user_(user), programs_(user, userName, melodic, drums), melodic_(melodic),
          singing_(singing), fileTicks_(fileTicks)
    {
    }

    bool run(RealisedSong& song, std::string& error);

private:
    void plan();
    void melodicEvent(const MidiEvent& e, const Place& at);
    void drumEvent(const MidiEvent& e, const Place& at);
    void controller(int c, uint8_t number, uint8_t value, const Place& at);
    void updateStreams(int c, const Place& at);
    void openOutput(Output& out, const Place& at);
    void setProgram(Output& out, const Place& at);
    void stream(Output& out, int k, int value, const Place& at);
    void note(Output& out, int key, int velocity, const Place& at);
    void releaseAll(int c, bool pedalHeldOnly, const Place& at);
    void drop(const std::string& what, const Place& at);
    ProgramUse useOf(const Output& out) const;
    std::array<int, STREAMS + 1> wantedOf(const Output& out) const;
    std::vector<Output*> outputsOf(int c);

    const MidiFile& midi_;
    const std::string& midiName_;
    const PatchBank* user_;
    GmProgramMap programs_;
    const PatchBank& melodic_;
    const bool singing_;  // channel 16 sings: it keeps its own channel
    const FileTicks* fileTicks_;
    RealisedSong result_;
    std::array<SourceState, NUM_CHANNELS> sources_{};
    std::array<std::unique_ptr<Output>, NUM_CHANNELS> outputs_{};
    std::array<int, NUM_CHANNELS> melodicOut_{};  // output channel of a melodic source, -1 when dropped
    std::array<int, DRUM_GROUPS> drumOut_{};
    std::vector<std::pair<std::string, std::pair<uint32_t, Place>>> dropped_;
    std::vector<MidiEvent> tempo_;
    uint32_t endTick_ = 0;
    bool failed_ = false;
    std::string error_;  // the first failure's
};

void Realiser::drop(const std::string& what, const Place& at)
{
    for (auto& [name, entry] : dropped_)
        if (name == what) {
            ++entry.first;
            return;
        }
    dropped_.push_back({what, {1, at}});
}

void Realiser::plan()
{
    std::array<bool, NUM_CHANNELS> played{};
    std::array<bool, DRUM_GROUPS> groups{};
    for (const MidiTrack& track : midi_.tracks)
        for (const MidiEvent& e : track.events) {
            if (!e.isChannel() || e.kind() != MIDI_NOTE_ON || e.data2 == 0)
                continue;
            played[size_t(e.channel())] = true;
            if (e.channel() == DRUM_CHANNEL) {
                const DrumKey key = drumKey(e.data1);
                if (key.group != NO_DRUM_GROUP)
                    groups[size_t(key.group)] = true;
            }
        }
    std::vector<int> free;
    for (int c = 0; c < SINGING_CHANNEL; ++c)
        if (c != DRUM_CHANNEL && !played[size_t(c)])
            free.push_back(c);
    melodicOut_.fill(-1);
    for (int c = 0; c < SINGING_CHANNEL; ++c)
        if (c != DRUM_CHANNEL && played[size_t(c)])
            melodicOut_[size_t(c)] = c;
    bool drumChannelFree = true;
    if (played[SINGING_CHANNEL] && singing_) {
        melodicOut_[SINGING_CHANNEL] = SINGING_CHANNEL;
    } else if (played[SINGING_CHANNEL]) {
        int target = -1;
        if (!free.empty()) {
            target = free.front();
            free.erase(free.begin());
        } else if (!played[DRUM_CHANNEL]) {
            target = DRUM_CHANNEL;
            drumChannelFree = false;
        }
        melodicOut_[SINGING_CHANNEL] = target;
        result_.warnings.push_back(
            midiName_ + ": MIDI channel 16 sings only with speech texts, and none are given: " +
            (target >= 0 ? "its notes move to MIDI channel " + std::to_string(target + 1)
                         : std::string("no channel is free, so its notes are dropped")));
        if (target >= 0)
            result_.map.push_back("MIDI channel 16 plays on MIDI channel " + std::to_string(target + 1));
    }
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const int out = melodicOut_[size_t(c)];
        if (out < 0)
            continue;
        outputs_[size_t(out)] = std::make_unique<Output>();
        outputs_[size_t(out)]->channel = out;
        outputs_[size_t(out)]->source = c;
    }

    drumOut_.fill(-1);
    if (!played[DRUM_CHANNEL])
        return;
    std::vector<int> drumChannels;
    if (drumChannelFree)
        drumChannels.push_back(DRUM_CHANNEL);
    drumChannels.insert(drumChannels.end(), free.begin(), free.end());
    const DrumPlan plan = planDrums(groups, drumChannels);
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        const int channel = plan.channel[size_t(g)];
        if (channel < 0)
            continue;
        drumOut_[size_t(g)] = channel;
        auto& out = outputs_[size_t(channel)];
        if (!out) {
            out = std::make_unique<Output>();
            out->channel = channel;
            out->drums = true;
            out->group = plan.host[size_t(g)];
            out->source = DRUM_CHANNEL;
        }
    }
    for (int g = 0; g < DRUM_GROUPS; ++g)
        if (plan.channel[size_t(g)] >= 0 && plan.host[size_t(g)] == g)
            result_.map.push_back("MIDI channel 10 " + std::string(drumGroupName(g)) + " play on MIDI channel " +
                                  std::to_string(plan.channel[size_t(g)] + 1));
    if (!plan.merges.empty()) {
        std::string text = midiName_ + ": too few free channels for one drum group each, so ";
        for (size_t i = 0; i < plan.merges.size(); ++i)
            text += (i == 0 ? "" : "; ") + plan.merges[i];
        result_.warnings.push_back(text);
        for (const std::string& m : plan.merges)
            result_.map.push_back("MIDI channel 10 " + m);
    }
}

ProgramUse Realiser::useOf(const Output& out) const
{
    if (out.drums)
        return {true, drumProgram(out.group), 0};
    const SourceState& s = sources_[size_t(out.source)];
    return {false, s.program, s.span()};
}

std::vector<Output*> Realiser::outputsOf(int c)
{
    std::vector<Output*> list;
    for (auto& out : outputs_)
        if (out && out->source == c)
            list.push_back(out.get());
    return list;
}

// The values the channel's patches expect, from the source channel's state.
std::array<int, STREAMS + 1> Realiser::wantedOf(const Output& out) const
{
    const SourceState& s = sources_[size_t(out.source)];
    std::array<int, STREAMS + 1> wanted{};
    wanted[GM_STREAM_LEVEL] = s.level();
    wanted[GM_STREAM_PAN] = s.pan;
    wanted[GM_STREAM_REVERB] = s.reverb;
    wanted[GM_STREAM_CHORUS] = s.chorus;
    if (!out.drums) {
        wanted[GM_STREAM_MODULATION] = s.modulation;
        wanted[GM_STREAM_BEND] = s.bendValue();
    }
    return wanted;
}

void Realiser::updateStreams(int c, const Place& at)
{
    for (Output* out : outputsOf(c)) {
        const std::array<int, STREAMS + 1> wanted = wantedOf(*out);
        for (int k = 1; k <= STREAMS; ++k)
            stream(*out, k, wanted[size_t(k)], at);
    }
}

// A stream keeps one value per tick, the last; a value the synthesizer already holds is not sent.
void Realiser::stream(Output& out, int k, int value, const Place& at)
{
    out.wanted[size_t(k)] = value;
    if (!out.open)
        return;
    const long last = out.lastEvent[size_t(k)];
    if (last >= 0 && out.events[size_t(last)].tick == at.tick) {
        out.events[size_t(last)].data2 = uint8_t(value);
        out.held[size_t(k)] = value;
        return;
    }
    if (out.held[size_t(k)] == value)
        return;
    MidiEvent e = channelEvent(at.tick, uint8_t(MIDI_CONTROL_CHANGE | out.channel), uint8_t(k), uint8_t(value));
    e.offset = at.offset;
    out.lastEvent[size_t(k)] = long(out.events.size());
    out.events.push_back(std::move(e));
    out.held[size_t(k)] = value;
}

// A program change clears the synthesizer's controllers 1 to 6, so they are sent again.
void Realiser::setProgram(Output& out, const Place& at)
{
    const int program = programs_.programFor(useOf(out));
    if (program < 0) {
        if (!failed_)
            error_ = midiName_ + ": " + placeOf(at) + ": more than " + std::to_string(MAX_PROGRAMS) +
                     " different programs and bend ranges, more than an image holds";
        failed_ = true;
        return;
    }
    if (program == out.program)
        return;
    out.program = program;
    if (std::find(out.programsUsed.begin(), out.programsUsed.end(), program) == out.programsUsed.end())
        out.programsUsed.push_back(program);
    // The player sends a tick's first program before its notes and a second one after them,
    // which would cut them: a tick keeps its last program only.
    if (out.lastProgram >= 0 && out.events[size_t(out.lastProgram)].tick == at.tick) {
        out.events[size_t(out.lastProgram)].data1 = uint8_t(program);
    } else {
        MidiEvent e = channelEvent(at.tick, uint8_t(MIDI_PROGRAM_CHANGE | out.channel), uint8_t(program));
        e.offset = at.offset;
        out.lastProgram = long(out.events.size());
        out.events.push_back(std::move(e));
    }
    for (int k = 1; k < STREAMS; ++k) {
        const long last = out.lastEvent[size_t(k)];
        if (last < 0 || out.events[size_t(last)].tick != at.tick)
            out.held[size_t(k)] = 0;
    }
    const std::array<int, STREAMS + 1> wanted = out.wanted;
    for (int k = 1; k <= STREAMS; ++k)
        stream(out, k, wanted[size_t(k)], at);
}

// A channel starts sending at its first note, with the state the file has built up by then.
void Realiser::openOutput(Output& out, const Place& at)
{
    if (out.open)
        return;
    out.open = true;
    out.wanted = wantedOf(out);
    out.held.fill(0);
    out.held[GM_STREAM_LEVEL] = 127;  // the synthesizer's starting volume
    out.lastEvent.fill(-1);
    setProgram(out, at);
}

// General MIDI's velocity curve is 40 log10(v / 127) dB, where the patches' velocity routes
// are linear: the square law brings a soft part as far down as players bring it.
void Realiser::note(Output& out, int key, int velocity, const Place& at)
{
    if (velocity > 0)
        velocity = std::max(1, int(std::lround(127.0 * square(velocity / 127.0))));
    MidiEvent e = channelEvent(at.tick, uint8_t(MIDI_NOTE_ON | out.channel), uint8_t(key), uint8_t(velocity));
    e.offset = at.offset;
    out.events.push_back(std::move(e));
}

void Realiser::releaseAll(int c, bool pedalHeldOnly, const Place& at)
{
    SourceState& s = sources_[size_t(c)];
    const int out = melodicOut_[size_t(c)];
    for (int k = 0; k < 128; ++k) {
        if (!s.sounding[size_t(k)] || (pedalHeldOnly && s.held[size_t(k)]))
            continue;
        s.sounding[size_t(k)] = false;
        s.held[size_t(k)] = false;
        if (out >= 0)
            note(*outputs_[size_t(out)], k, 0, at);
    }
}

void Realiser::controller(int c, uint8_t number, uint8_t value, const Place& at)
{
    SourceState& s = sources_[size_t(c)];
    const bool drums = c == DRUM_CHANNEL;
    auto rangeChanged = [&] {
        for (Output* out : outputsOf(c))
            if (out->open && !out->drums)
                setProgram(*out, at);
    };
    switch (number) {
    case CC_MODULATION:
        s.modulation = value;
        if (drums) {
            drop("modulation on the drum channel", at);
        } else if (value > 0) {
            const int out = melodicOut_[size_t(c)];
            if (out >= 0 && outputs_[size_t(out)]->program >= 0 && !programs_.hasVibrato(outputs_[size_t(out)]->program))
                drop("modulation wheel on patches whose LFO 2 is their own", at);
        }
        break;
    case CC_VOLUME:
        s.volume = value;
        break;
    case CC_EXPRESSION:
        s.expression = value;
        break;
    case CC_PAN:
        s.pan = value;
        break;
    case CC_REVERB:
        s.reverb = value;
        break;
    case CC_CHORUS:
        s.chorus = value;
        break;
    case CC_SUSTAIN:
        if (drums)
            break;  // drums ring for their own length
        s.pedal = value >= 64;
        if (!s.pedal)
            releaseAll(c, true, at);
        break;
    case CC_RPN_MSB:
        s.rpnMsb = value;
        s.nrpn = false;
        break;
    case CC_RPN_LSB:
        s.rpnLsb = value;
        s.nrpn = false;
        break;
    case CC_NRPN_MSB:
    case CC_NRPN_LSB:
        s.nrpn = true;
        break;
    case CC_DATA_ENTRY:
    case CC_DATA_ENTRY_LSB:
        if (!s.nrpn && s.rpnMsb == 0 && s.rpnLsb == 0) {
            (number == CC_DATA_ENTRY ? s.rangeSemitones : s.rangeCents) = value;
            if (!drums)
                rangeChanged();
        } else if (s.nrpn || s.rpnMsb != NULL_PARAMETER || s.rpnLsb != NULL_PARAMETER) {
            drop("registered and non-registered parameters other than the bend range", at);
        }
        break;
    case CC_BANK_SELECT:
    case CC_BANK_SELECT_LSB:
        drop("bank selects (the General MIDI bank is the only one)", at);
        break;
    case CC_RESET_CONTROLLERS:
        s.modulation = 0;
        s.expression = 127;
        s.bend = BEND_CENTRE;
        s.rpnMsb = s.rpnLsb = NULL_PARAMETER;
        s.nrpn = false;
        if (!drums && s.pedal) {
            s.pedal = false;
            releaseAll(c, true, at);
        }
        break;
    case CC_ALL_SOUND_OFF:
    case CC_ALL_NOTES_OFF:
    case CC_ALL_NOTES_OFF + 1:
    case CC_ALL_NOTES_OFF + 2:
    case CC_ALL_NOTES_OFF + 3:
    case CC_ALL_NOTES_OFF + 4:
        if (!drums)
            releaseAll(c, false, at);
        break;
    default:
        drop("controller " + std::to_string(number), at);
        return;
    }
    updateStreams(c, at);
}

void Realiser::melodicEvent(const MidiEvent& e, const Place& at)
{
    const int c = e.channel();
    SourceState& s = sources_[size_t(c)];
    const int outIndex = melodicOut_[size_t(c)];
    Output* out = outIndex >= 0 ? outputs_[size_t(outIndex)].get() : nullptr;
    switch (e.kind()) {
    case MIDI_NOTE_ON:
        if (e.data2 > 0) {
            if (out == nullptr) {
                drop("notes of MIDI channel 16, with no channel free", at);
                return;
            }
            openOutput(*out, at);
            // A key struck again while it still sounds starts afresh, as a piano's does.
            if (s.sounding[e.data1])
                note(*out, e.data1, 0, at);
            note(*out, e.data1, e.data2, at);
            s.sounding[e.data1] = true;
            s.held[e.data1] = true;
            return;
        }
        [[fallthrough]];
    case MIDI_NOTE_OFF:
        s.held[e.data1] = false;
        if (!s.sounding[e.data1] || s.pedal)
            return;
        s.sounding[e.data1] = false;
        if (out != nullptr)
            note(*out, e.data1, 0, at);
        return;
    case MIDI_CONTROL_CHANGE:
        controller(c, e.data1, e.data2, at);
        return;
    case MIDI_PROGRAM_CHANGE:
        s.program = e.data1;
        if (out != nullptr && out->open)
            setProgram(*out, at);
        return;
    case MIDI_PITCH_BEND:
        s.bend = e.data2 << 7 | e.data1;
        updateStreams(c, at);
        return;
    case MIDI_KEY_PRESSURE:
        drop("polyphonic key pressure", at);
        return;
    default:
        drop("channel pressure", at);
    }
}

void Realiser::drumEvent(const MidiEvent& e, const Place& at)
{
    switch (e.kind()) {
    case MIDI_NOTE_ON:
    case MIDI_NOTE_OFF: {
        const DrumKey key = drumKey(e.data1);
        const bool on = e.kind() == MIDI_NOTE_ON && e.data2 > 0;
        if (key.group == NO_DRUM_GROUP) {
            if (on)
                drop("drum notes outside the kit's keys " + std::to_string(FIRST_DRUM_KEY) + " to " +
                         std::to_string(LAST_DRUM_KEY),
                     at);
            return;
        }
        // A key only ever released has no channel.
        const int channel = drumOut_[size_t(key.group)];
        if (channel < 0)
            return;
        Output& out = *outputs_[size_t(channel)];
        if (!on && !out.open)
            return;
        openOutput(out, at);
        note(out, key.note, on ? e.data2 : 0, at);
        return;
    }
    case MIDI_CONTROL_CHANGE:
        controller(DRUM_CHANNEL, e.data1, e.data2, at);
        return;
    case MIDI_PROGRAM_CHANGE:
        drop("program changes on the drum channel (there is one kit)", at);
        return;
    case MIDI_PITCH_BEND:
        drop("pitch bends on the drum channel", at);
        return;
    case MIDI_KEY_PRESSURE:
        drop("polyphonic key pressure", at);
        return;
    default:
        drop("channel pressure", at);
    }
}

bool Realiser::run(RealisedSong& song, std::string& error)
{
    plan();
    for (const TrackedEvent& p : mergedByTick(midi_)) {
        const MidiEvent& e = *p.event;
        const size_t index = size_t(p.event - midi_.tracks[size_t(p.track)].events.data());
        const Place at{p.track, e.tick, e.offset,
                       fileTicks_ != nullptr ? (*fileTicks_)[size_t(p.track)][index] : e.tick};
        endTick_ = std::max(endTick_, e.tick);
        if (e.isChannel()) {
            if (e.channel() == DRUM_CHANNEL)
                drumEvent(e, at);
            else
                melodicEvent(e, at);
        } else if (e.isMeta(META_TEMPO) || e.isMeta(META_TIME_SIGNATURE)) {
            tempo_.push_back(e);
        } else if (e.status == MIDI_SYSEX || e.status == MIDI_SYSEX_ESCAPE) {
            drop("system exclusive messages", at);
        }
        if (failed_) {
            error = error_;
            return false;
        }
    }
    // Notes the pedal still holds end with the song.
    const Place end{0, endTick_, 0, endTick_};
    for (int c = 0; c < NUM_CHANNELS; ++c)
        if (c != DRUM_CHANNEL)
            releaseAll(c, true, end);

    for (const auto& [what, entry] : dropped_)
        result_.warnings.push_back(midiName_ + ": " + what + " dropped (" + events(entry.first) +
                                   ", the first at " + placeOf(entry.second) + ")");
    result_.midi.format = 1;
    result_.midi.ticksPerQuarter = midi_.ticksPerQuarter;
    MidiTrack& conductor = result_.midi.tracks.emplace_back();
    conductor.events = tempo_;
    for (auto& out : outputs_) {
        if (!out || !out->open)
            continue;
        result_.midi.tracks.push_back(MidiTrack{0, std::move(out->events)});
        std::string programs;
        for (int p : out->programsUsed)
            programs += (programs.empty() ? "" : ", ") + std::to_string(p);
        result_.map.push_back("MIDI channel " + std::to_string(out->channel + 1) + " (from MIDI channel " +
                              std::to_string(out->source + 1) + (out->drums ? ", drums" : "") +
                              ") plays image program" + (out->programsUsed.size() == 1 ? " " : "s ") + programs);
    }
    for (MidiTrack& track : result_.midi.tracks)
        track.events.push_back(metaEvent(endTick_, META_END_OF_TRACK, {}));
    const std::vector<std::string> lines = programs_.describe();
    result_.map.insert(result_.map.end(), lines.begin(), lines.end());
    result_.bank.globals = user_ != nullptr ? user_->globals : melodic_.globals;
    result_.bank.patches = programs_.patches();
    song = std::move(result_);
    return true;
}

} // namespace

bool realiseGeneralMidi(const MidiFile& midi, const std::string& midiName, const PatchBank* user,
                        const std::string& userName, const PatchBank& melodic, const PatchBank& drums, bool singing,
                        const FileTicks* fileTicks, RealisedSong& song, std::string& error)
{
    Realiser realiser(midi, midiName, user, userName, melodic, drums, singing, fileTicks);
    return realiser.run(song, error);
}

}  // namespace tallisk
