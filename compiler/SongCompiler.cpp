// Compiles MIDI and a bank through the image builder; every limit of the format is checked
// where the MIDI file can still name the place, and the validating load has the last word.
#include "compiler/SongCompiler.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

#include "player/ImageBuilder.h"
#include "player/Sequencer.h"
#include "player/SongLoader.h"
#include "speech/SpeechSynth.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"

namespace tallisk {

namespace {

constexpr uint32_t DEFAULT_TEMPO = 500000;  // microseconds per quarter note before any tempo event
constexpr uint8_t DEFAULT_NUMERATOR = 4;
constexpr uint8_t DEFAULT_DENOMINATOR = 4;
constexpr uint8_t DEFAULT_SIGNATURE_EXTRA = 8;
constexpr int MAX_DENOMINATOR_POWER = 7;  // 2^7 is the largest note value a byte holds

// Where an event came from in the MIDI file.
struct Origin {
    int track = 0;
    uint32_t tick = 0;
    size_t offset = 0;

    auto order() const { return std::tie(tick, track, offset); }
};

std::string placeOf(const Origin& o)
{
    return "track " + std::to_string(o.track) + ", tick " + std::to_string(o.tick) + " (byte " +
           std::to_string(o.offset) + ")";
}

struct Timed {
    uint32_t tick;
    uint8_t a, b;
    Origin origin;
};

struct ChannelInput {
    std::vector<Timed> notes;
    std::vector<Timed> programs;
    std::vector<Timed> bends;
    std::vector<Timed> controllers[CONTROLLER_STREAMS];

    size_t others() const
    {
        size_t n = programs.size() + bends.size();
        for (const auto& c : controllers)
            n += c.size();
        return n;
    }
};

struct TempoInput {
    TempoEvent event;
    Origin origin;
    bool tempoSet = false;
    bool signatureSet = false;
};

struct Dropped {
    uint32_t count = 0;
    Origin first;
};

class Compiler {
public:
    Compiler(const MidiFile& midi, const std::string& midiName, const PatchBank& bank, const std::string& bankName,
             const std::vector<std::string>& texts, const std::string& textsName, const PatchBank* fill = nullptr)
        : midi_(midi), midiName_(midiName), bank_(bank), bankName_(bankName), texts_(texts), textsName_(textsName),
          fill_(fill)
    {
    }

    bool run(CompiledSong& song, std::string& error);

private:
    // Keeps the earliest fault of the song, so that the report does not depend on the order of the checks.
    void consider(const Origin& at, const std::string& message)
    {
        if (!faulty_ || at.order() < fault_.order()) {
            faulty_ = true;
            fault_ = at;
            faultMessage_ = message;
        }
    }
    void collect();
    void tempo(const Origin& at, const uint32_t* microseconds, const uint8_t* signature);
    void dropChannelsWithoutNotes();
    void checkPrograms();
    void fillPrograms();
    void checkGaps(const std::vector<Timed>& stream, const std::string& name);
    void checkSteps();
    bool checkSpeech();
    void warnDropped();

    const MidiFile& midi_;
    const std::string& midiName_;
    const PatchBank& bank_;
    const std::string& bankName_;
    const std::vector<std::string>& texts_;
    const std::string& textsName_;
    const PatchBank* fill_;

    CompiledSong result_;
    std::string speechError_;
    std::vector<std::vector<uint8_t>> patches_;
    ChannelInput channels_[NUM_CHANNELS];
    std::vector<TempoInput> tempos_;
    uint32_t endTick_ = 0;
    std::map<int, Dropped> droppedControllers_;
    std::map<std::string, Dropped> droppedOther_;
    bool faulty_ = false;
    Origin fault_;
    std::string faultMessage_;
};

void Compiler::collect()
{
    for (const TrackedEvent& p : mergedByTick(midi_)) {
        const MidiEvent& e = *p.event;
        const Origin at{p.track, e.tick, e.offset};
        endTick_ = std::max(endTick_, e.tick);
        if (e.isChannel()) {
            ChannelInput& channel = channels_[e.channel()];
            switch (e.kind()) {
            case MIDI_NOTE_OFF:
                channel.notes.push_back({e.tick, e.data1, 0, at});
                break;
            case MIDI_NOTE_ON:
                channel.notes.push_back({e.tick, e.data1, e.data2, at});
                break;
            case MIDI_CONTROL_CHANGE:
                if (e.data1 >= 1 && e.data1 <= CONTROLLER_STREAMS) {
                    channel.controllers[e.data1 - 1].push_back({e.tick, e.data2, 0, at});
                } else {
                    Dropped& d = droppedControllers_[e.data1];
                    if (d.count++ == 0)
                        d.first = at;
                }
                break;
            case MIDI_PROGRAM_CHANGE:
                channel.programs.push_back({e.tick, e.data1, 0, at});
                break;
            case MIDI_PITCH_BEND:
                channel.bends.push_back({e.tick, e.data1, e.data2, at});
                break;
            default: {
                Dropped& d = droppedOther_[e.kind() == MIDI_KEY_PRESSURE ? "polyphonic key pressure"
                                                                         : "channel pressure"];
                if (d.count++ == 0)
                    d.first = at;
            }
            }
        } else if (e.isMeta(META_TEMPO)) {
            const uint32_t microseconds = e.tempo();
            tempo(at, &microseconds, nullptr);
        } else if (e.isMeta(META_TIME_SIGNATURE)) {
            tempo(at, nullptr, e.payload.data());
        } else if (e.status == MIDI_SYSEX || e.status == MIDI_SYSEX_ESCAPE) {
            Dropped& d = droppedOther_["system exclusive"];
            if (d.count++ == 0)
                d.first = at;
        }
    }
}

// A tempo and a time signature at one tick make one tempo event, whichever track holds them;
// a second tempo (or signature) at the same tick starts another event.
void Compiler::tempo(const Origin& at, const uint32_t* microseconds, const uint8_t* signature)
{
    const uint64_t factorLimit = 0xFFFFFFFFu / (DEFAULT_SAMPLE_RATE / 100);
    if (microseconds != nullptr && *microseconds == 0)
        consider(at, "a tempo of 0 microseconds per quarter note");
    if (microseconds != nullptr && *microseconds > factorLimit)
        consider(at, "a tempo of " + std::to_string(*microseconds) + " microseconds per quarter note is slower than " +
                         "the format plays at " + std::to_string(DEFAULT_SAMPLE_RATE) + " Hz (at most " +
                         std::to_string(factorLimit) + ")");
    if (signature != nullptr && signature[1] > MAX_DENOMINATOR_POWER)
        consider(at, "a time signature denominator of 2^" + std::to_string(signature[1]) +
                         " does not fit a byte (at most 2^7)");

    TempoInput* current = tempos_.empty() ? nullptr : &tempos_.back();
    const bool merge = current != nullptr && current->event.tick == at.tick &&
                       (microseconds != nullptr ? !current->tempoSet : !current->signatureSet);
    if (!merge) {
        TempoInput next;
        if (current != nullptr) {
            next.event = current->event;
        } else {
            next.event.microsecondsPerQuarter = DEFAULT_TEMPO;
            next.event.numerator = DEFAULT_NUMERATOR;
            next.event.denominator = DEFAULT_DENOMINATOR;
            next.event.signatureExtra = DEFAULT_SIGNATURE_EXTRA;
        }
        next.event.tick = at.tick;
        next.origin = at;
        tempos_.push_back(next);
        current = &tempos_.back();
    }
    if (microseconds != nullptr) {
        current->event.microsecondsPerQuarter = *microseconds;
        current->tempoSet = true;
    } else {
        current->event.numerator = signature[0];
        current->event.denominator = uint8_t(1u << std::min<int>(signature[1], MAX_DENOMINATOR_POWER));
        current->event.signatureExtra = signature[3];
        current->signatureSet = true;
    }
}

// The format keeps a channel's programs, bends and controllers only beside its notes.
void Compiler::dropChannelsWithoutNotes()
{
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        ChannelInput& channel = channels_[c];
        if (!channel.notes.empty() || channel.others() == 0)
            continue;
        result_.warnings.push_back(midiName_ + ": channel " + std::to_string(c + 1) +
                                   " has no notes, and the format carries programs, bends and controllers only "
                                   "beside notes: " + eventCount(channel.others()) + " dropped");
        channel = ChannelInput{};
    }
}

void Compiler::checkPrograms()
{
    const size_t count = patches_.size();
    for (int c = 0; c < NUM_CHANNELS; ++c)
        for (const Timed& p : channels_[c].programs)
            if (p.a >= count)
                consider(p.origin, "program change to " + std::to_string(p.a) + " on channel " + std::to_string(c + 1) +
                                       ", but " + bankName_ + " holds programs 0 to " + std::to_string(count - 1));
}

// Programs played that the bank does not name come from the fill bank, when there is one.
void Compiler::fillPrograms()
{
    auto named = [&](int p) {
        return std::any_of(bank_.patches.begin(), bank_.patches.end(), [&](const BankPatch& b) { return b.program == p; });
    };
    std::vector<int> played;
    for (const ChannelInput& channel : channels_) {
        if (!channel.notes.empty() && (channel.programs.empty() || channel.programs.front().tick > channel.notes.front().tick))
            played.push_back(0);
        for (const Timed& p : channel.programs)
            played.push_back(p.a);
    }
    for (int p : played) {
        if (named(p))
            continue;
        for (const BankPatch& b : fill_->patches)
            if (b.program == p) {
                if (patches_.size() <= size_t(p))
                    patches_.resize(size_t(p) + 1, initPatch());
                patches_[size_t(p)] = b.bytes;
            }
    }
}

void Compiler::checkGaps(const std::vector<Timed>& stream, const std::string& name)
{
    uint32_t previous = 0;
    for (const Timed& e : stream) {
        if (e.tick - previous > MAX_STREAM_DELTA)
            consider(e.origin, name + " event comes " + std::to_string(e.tick - previous) +
                                   " ticks after the stream's previous one (at tick " + std::to_string(previous) +
                                   "); the format holds gaps of at most " + std::to_string(MAX_STREAM_DELTA));
        previous = e.tick;
    }
}

// The first step at a tick carries all of its notes and the first event of every other stream,
// each channel's messages under running status: the MIDI buffer must hold them.
void Compiler::checkSteps()
{
    struct Load {
        uint32_t bytes = 1;  // the end marker
        Origin first;
        bool seen = false;
    };
    std::map<uint32_t, Load> loads;
    for (const ChannelInput& channel : channels_) {
        std::map<uint32_t, uint32_t> channelBytes;
        std::map<uint32_t, uint32_t> notes;
        auto count = [&](const Timed& e, uint32_t bytes) {
            Load& load = loads[e.tick];
            if (!load.seen || e.origin.order() < load.first.order())
                load.first = e.origin;
            load.seen = true;
            channelBytes[e.tick] += bytes;
        };
        auto firstPerTick = [&](const std::vector<Timed>& stream, uint32_t bytes) {
            for (size_t i = 0; i < stream.size(); ++i)
                if (i == 0 || stream[i].tick != stream[i - 1].tick)
                    count(stream[i], bytes);
        };
        firstPerTick(channel.programs, 2);
        std::map<uint32_t, uint32_t> controllerStreams;
        for (const auto& stream : channel.controllers)
            for (size_t i = 0; i < stream.size(); ++i)
                if (i == 0 || stream[i].tick != stream[i - 1].tick)
                    count(stream[i], controllerStreams[stream[i].tick]++ == 0 ? 3 : 2);
        firstPerTick(channel.bends, 3);
        for (const Timed& e : channel.notes)
            count(e, notes[e.tick]++ == 0 ? 3 : 2);
        for (const auto& [tick, bytes] : channelBytes)
            loads[tick].bytes += bytes;
    }
    for (const auto& [tick, load] : loads)
        if (load.bytes > MIDI_BUFFER_SIZE) {
            consider(load.first, "too many events at tick " + std::to_string(tick) + ": they need " +
                                     std::to_string(load.bytes) + " bytes of MIDI buffer, more than " +
                                     std::to_string(MIDI_BUFFER_SIZE));
            return;
        }
}

bool Compiler::checkSpeech()
{
    if (!checkSpeechTexts(texts_, textsName_, speechError_))
        return false;
    if (texts_.size() > size_t(SPEECH_TEXT_COUNT))
        result_.warnings.push_back(textsName_ + ": " + std::to_string(texts_.size()) + " speech texts; only the first " +
                                   std::to_string(SPEECH_TEXT_COUNT) + " can be sung");
    return true;
}

void Compiler::warnDropped()
{
    for (const auto& [number, d] : droppedControllers_)
        result_.warnings.push_back(midiName_ + ": controller " + std::to_string(number) + " dropped (" +
                                   eventCount(d.count) + ", the first at " + placeOf(d.first) +
                                   "): only controllers 1 to 7 reach the synthesizer");
    for (const auto& [what, d] : droppedOther_)
        result_.warnings.push_back(midiName_ + ": " + what + " dropped (" + eventCount(d.count) + ", the first at " +
                                   placeOf(d.first) + ")");
}

bool Compiler::run(CompiledSong& song, std::string& error)
{
    patches_ = bank_.patchMap();
    collect();
    warnDropped();
    dropChannelsWithoutNotes();
    if (fill_ != nullptr)
        fillPrograms();
    checkPrograms();
    std::vector<Timed> tempoStream;
    for (const TempoInput& t : tempos_)
        tempoStream.push_back({t.event.tick, 0, 0, t.origin});
    checkGaps(tempoStream, "tempo");
    static const char* const controllerNames[] = {"controller 1", "controller 2", "controller 3", "controller 4",
                                                  "controller 5", "controller 6", "controller 7"};
    bool anyNotes = false;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const ChannelInput& channel = channels_[c];
        const std::string name = "channel " + std::to_string(c + 1) + " ";
        anyNotes = anyNotes || !channel.notes.empty();
        checkGaps(channel.notes, name + "note");
        checkGaps(channel.programs, name + "program");
        checkGaps(channel.bends, name + "pitch bend");
        for (int k = 0; k < CONTROLLER_STREAMS; ++k)
            checkGaps(channel.controllers[k], name + controllerNames[k]);
    }
    checkSteps();
    if (faulty_) {
        error = midiName_ + ": " + placeOf(fault_) + ": " + faultMessage_;
        song.warnings = std::move(result_.warnings);
        return false;
    }
    if (!checkSpeech()) {
        error = speechError_;
        song.warnings = std::move(result_.warnings);
        return false;
    }
    const bool bankHasProgram0 =
        std::any_of(bank_.patches.begin(), bank_.patches.end(), [](const BankPatch& p) { return p.program == 0; });
    if (anyNotes && !bankHasProgram0 && fill_ == nullptr)
        result_.warnings.push_back(bankName_ +
                                   ": no program 0, so a channel without a program change plays the init patch");

    ImageBuilder builder;
    builder.timeDivision = midi_.ticksPerQuarter;
    builder.endTick = endTick_;
    for (const TempoInput& t : tempos_)
        builder.tempoEvents.push_back(t.event);
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const ChannelInput& in = channels_[c];
        ChannelEvents& out = builder.channels[c];
        for (const Timed& e : in.notes)
            out.notes.push_back({e.tick, e.a, e.b});
        for (const Timed& e : in.programs)
            out.programs.push_back({e.tick, e.a});
        for (const Timed& e : in.bends)
            out.bends.push_back({e.tick, e.a, e.b});
        for (int k = 0; k < CONTROLLER_STREAMS; ++k)
            for (const Timed& e : in.controllers[k])
                out.controllers[k].push_back({e.tick, e.a});
    }
    builder.globals = bank_.globals;
    builder.patches = patches_;
    builder.speechTexts = texts_;
    if (!builder.build(result_.image, error)) {
        error = midiName_ + ": " + error;
        song.warnings = std::move(result_.warnings);
        return false;
    }
    SongImage loaded;
    const LoadResult load = loadSongImage(result_.image.data(), result_.image.size(), DEFAULT_SAMPLE_RATE, loaded);
    if (!load.ok) {
        error = midiName_ + ": the compiled image is rejected: " + load.describe();
        song.warnings = std::move(result_.warnings);
        return false;
    }
    result_.lengthFrames = load.lengthFrames;
    song = std::move(result_);
    return true;
}

} // namespace

bool compileSong(const MidiFile& midi, const std::string& midiName, const PatchBank& bank, const std::string& bankName,
                 const std::vector<std::string>& speechTexts, const std::string& speechName, CompiledSong& song,
                 std::string& error, const PatchBank* fill)
{
    Compiler compiler(midi, midiName, bank, bankName, speechTexts, speechName, fill);
    return compiler.run(song, error);
}

bool checkSpeechTexts(const std::vector<std::string>& texts, const std::string& name, std::string& error)
{
    if (texts.size() > size_t(SPEECH_TEXT_SLOTS)) {
        error = name + ": " + std::to_string(texts.size()) + " speech texts; at most " +
                std::to_string(SPEECH_TEXT_SLOTS) + " fit";
        return false;
    }
    size_t size = texts.empty() ? 0 : 4 + 4 * texts.size();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!isSpeechText(texts[i])) {
            error = name + ": speech text " + std::to_string(i) + " holds a character that is not printable ASCII";
            return false;
        }
        size += texts[i].size() + 1;
    }
    if (size > MAX_SPEECH_BLOCK) {
        error = name + ": the speech texts take " + std::to_string(size) + " bytes; the speech block holds " +
                std::to_string(MAX_SPEECH_BLOCK);
        return false;
    }
    return true;
}

bool readSpeechTexts(std::string_view text, const std::string& fileName, std::vector<std::string>& texts,
                     std::string& error)
{
    texts.clear();
    size_t line = 1;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view entry = text.substr(0, end);
        if (!entry.empty() && entry.back() == '\r')
            entry.remove_suffix(1);
        if (!isSpeechText(entry)) {
            error = fileName + ":" + std::to_string(line) + ": a phonetic text holds printable ASCII characters only";
            return false;
        }
        if (texts.size() == size_t(SPEECH_TEXT_SLOTS)) {
            error = fileName + ":" + std::to_string(line) + ": more than " + std::to_string(SPEECH_TEXT_SLOTS) +
                    " speech texts";
            return false;
        }
        texts.emplace_back(entry);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line;
    }
    return true;
}

std::string eventCount(size_t count) { return std::to_string(count) + (count == 1 ? " event" : " events"); }

}  // namespace tallisk
