// Takes an image apart into a MIDI file and a bank, and checks that the two build it again.
#include "compiler/SongDecompiler.h"

#include <algorithm>

#include "compiler/SongCompiler.h"
#include "player/Sequencer.h"
#include "player/SongLoader.h"
#include "player/StreamDecoder.h"
#include "synth/Modulation.h"
#include "synth/PatchMap.h"

namespace {

// The order in which the sequencer sends a tick's events: program, controllers 1 to 7, bend, notes.
constexpr int PROGRAM_RANK = 0;
constexpr int BEND_RANK = PROGRAM_RANK + 1 + CONTROLLER_STREAMS;
constexpr int NOTE_RANK = BEND_RANK + 1;

struct Decoded {
    uint32_t tick;
    int rank;
    MidiEvent event;
};

// The decoder's tick without its wrap at 32 bits, which a MIDI file cannot follow: each
// step from the last tick is a delta, below 2^24.
struct WideTick {
    uint64_t tick = 0;
    uint64_t follow(uint32_t decoded) { return tick += uint32_t(decoded - uint32_t(tick)); }
};

// Absolute ticks and running values of one stream; false if a tick leaves 32 bits.
template <typename Emit>
bool decodeStream(const EventStream& stream, int valuePlanes, Emit emit)
{
    StreamDecoder decoder;
    decoder.rewind(stream);
    WideTick wide;
    while (decoder.pending(stream)) {
        const uint64_t tick = wide.follow(decoder.tick);
        if (tick > MAX_MIDI_TICK)
            return false;
        decoder.take(stream, valuePlanes);
        emit(uint32_t(tick), decoder.values[0], decoder.values[1]);
    }
    return true;
}

bool toMidi(const SongImage& song, MidiFile& midi, std::vector<std::string>& warnings, std::string& error)
{
    if (song.timeDivision > MAX_TICKS_PER_QUARTER) {
        error = "the time division of " + std::to_string(song.timeDivision) +
                " ticks per quarter note does not fit the 15 bits of a MIDI file";
        return false;
    }
    midi.format = 1;
    midi.ticksPerQuarter = uint16_t(song.timeDivision);
    uint32_t lastTick = 0;
    uint32_t late = 0;  // events after the end tick, which the player never sends
    auto seen = [&](uint32_t tick) {
        lastTick = std::max(lastTick, tick);
        late += tick > song.endTick ? 1 : 0;
    };

    MidiTrack& conductor = midi.tracks.emplace_back();
    conductor.events.push_back(
        metaEvent(0, META_TEXT, std::vector<uint8_t>(EXPORT_MARKER.begin(), EXPORT_MARKER.end())));
    StreamDecoder at;
    at.rewind(song.tempo);
    WideTick wide;
    while (at.pending(song.tempo)) {
        const uint32_t i = at.index;
        const uint64_t tick = wide.follow(at.tick);
        at.take(song.tempo, 0);  // tempo values are whole, not differences
        const uint32_t microseconds = song.tempo.microsecondsPerQuarter(i);
        const uint8_t denominator = song.tempo.denominator(i);
        const std::string which = "tempo event " + std::to_string(i) + " (tick " + std::to_string(tick) + ")";
        if (tick > MAX_MIDI_TICK) {
            error = which + " lies beyond 32 bits of ticks";
            return false;
        }
        if (microseconds > MAX_MIDI_TEMPO) {
            error = which + ": " + std::to_string(microseconds) +
                    " microseconds per quarter note do not fit the 24 bits of a MIDI tempo";
            return false;
        }
        if (denominator == 0 || (denominator & (denominator - 1)) != 0) {
            error = which + ": the time signature denominator " + std::to_string(denominator) +
                    " is not a power of two, which MIDI cannot hold";
            return false;
        }
        uint8_t power = 0;
        while ((1u << power) < denominator)
            ++power;
        seen(uint32_t(tick));
        conductor.events.push_back(metaEvent(uint32_t(tick), META_TEMPO,
                                             {uint8_t(microseconds >> 16), uint8_t(microseconds >> 8),
                                              uint8_t(microseconds)}));
        conductor.events.push_back(metaEvent(uint32_t(tick), META_TIME_SIGNATURE,
                                             {song.tempo.numerator(i), power, EXPORT_CLOCKS_PER_CLICK,
                                              song.tempo.signatureExtra(i)}));
    }

    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const ChannelStreams& streams = song.channels[c];
        if (streams.notes.count == 0)
            continue;
        std::vector<Decoded> events;
        const auto add = [&](uint32_t t, int rank, uint8_t kind, uint8_t data1, uint8_t data2) {
            events.push_back({t, rank, channelEvent(t, uint8_t(kind | c), data1, data2)});
        };
        bool fits = true;
        for (int s = 0; s < CHANNEL_STREAMS && fits; ++s) {
            const int planes = CHANNEL_STREAM_LAYOUT[s].valuePlanes;
            fits = decodeStream(streams.stream(s), planes, [&](uint32_t t, uint8_t first, uint8_t second) {
                if (s == NOTE_STREAM)
                    add(t, NOTE_RANK, MIDI_NOTE_ON, first, second);
                else if (s == PROGRAM_STREAM)
                    add(t, PROGRAM_RANK, MIDI_PROGRAM_CHANGE, first, 0);
                else if (s == BEND_STREAM)
                    add(t, BEND_RANK, MIDI_PITCH_BEND, first, second);
                else
                    add(t, PROGRAM_RANK + 1 + (s - FIRST_CONTROLLER_STREAM), MIDI_CONTROL_CHANGE,
                        uint8_t(s - FIRST_CONTROLLER_STREAM + 1), first);
            });
        }
        if (!fits) {
            error = "channel " + std::to_string(c + 1) + " has an event beyond 32 bits of ticks";
            return false;
        }
        std::stable_sort(events.begin(), events.end(), [](const Decoded& a, const Decoded& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
        });
        MidiTrack& track = midi.tracks.emplace_back();
        const std::string name = "channel " + std::to_string(c + 1);
        track.events.push_back(metaEvent(0, META_TRACK_NAME, std::vector<uint8_t>(name.begin(), name.end())));
        for (Decoded& d : events) {
            seen(d.tick);
            track.events.push_back(std::move(d.event));
        }
    }

    if (late > 0)
        warnings.push_back(eventCount(late) + " after the end tick " + std::to_string(song.endTick) +
                           ", which the player never sends, go into the MIDI file");
    const uint32_t end = std::max(song.endTick, lastTick);
    for (MidiTrack& track : midi.tracks) {
        // A track that ends long after its last event bridges the gap with empty texts,
        // since one delta holds 28 bits; the compiler ignores them.
        uint32_t last = track.events.empty() ? 0 : track.events.back().tick;
        while (end - last > MAX_VARIABLE_LENGTH) {
            last += MAX_VARIABLE_LENGTH;
            track.events.push_back(metaEvent(last, META_TEXT, {}));
        }
        track.events.push_back(metaEvent(end, META_END_OF_TRACK, {}));
    }
    return true;
}

void toBank(const SongImage& song, PatchBank& bank, std::vector<std::string>& warnings)
{
    bank.globals.assign(song.globals, song.globals + GLOBAL_PARAM_COUNT);
    if (song.globalSize > GLOBAL_PARAM_COUNT)
        warnings.push_back("the global block holds " + std::to_string(song.globalSize) +
                           " bytes; those after the first " + std::to_string(GLOBAL_PARAM_COUNT) +
                           " are read by nothing and not exported");
    const uint32_t count = song.patchCount();
    if (count > uint32_t(MAX_PROGRAMS))
        warnings.push_back("the patch map holds " + std::to_string(count) + " patches; programs from " +
                           std::to_string(MAX_PROGRAMS) + " on cannot be selected and are not exported");
    for (uint32_t p = 0; p < std::min<uint32_t>(count, MAX_PROGRAMS); ++p) {
        const Patch patch = song.patches().patch(p);
        BankPatch out;
        out.program = int(p);
        out.bytes.assign(patch.bytes, patch.bytes + PATCH_HEADER_SIZE);
        const std::string owner = "program " + std::to_string(p);
        for (uint32_t r = 0; r < patch.routeCount(); ++r) {
            const ModRoute route = patch.route(r);
            uint8_t source = route.source;
            // Both changes keep the sound: every source from MOD_SRC_NOTE up reads the note,
            // and a route to no parameter changes nothing.
            if (source > MOD_SRC_NOTE) {
                warnings.push_back(owner + ": route " + std::to_string(r) + ": source " + std::to_string(source) +
                                   " is written as \"note\" (" + std::to_string(MOD_SRC_NOTE) + "), which it reads");
                source = uint8_t(MOD_SRC_NOTE);
            }
            if (route.destination >= POLYPHONY_INDEX) {
                warnings.push_back(owner + ": route " + std::to_string(r) + " to destination " +
                                   std::to_string(route.destination) + " changes nothing and is not exported");
                continue;
            }
            out.bytes.insert(out.bytes.end(), {source, route.amount, route.destination});
        }
        out.bytes[MOD_COUNT_INDEX] = uint8_t((out.bytes.size() - PATCH_HEADER_SIZE) / MOD_ROUTE_SIZE);
        bank.patches.push_back(std::move(out));
    }
    bank.speechTexts.assign(song.speechTexts, song.speechTexts + song.speechTextCount);
}

} // namespace

Decompiled decompileSong(const SongImage& song, const std::vector<uint8_t>& image)
{
    Decompiled out;
    MidiFile midi;
    if (toMidi(song, midi, out.midiWarnings, out.midiError))
        out.midiFile = writeMidiFile(midi);
    PatchBank bank;
    toBank(song, bank, out.bankWarnings);
    writePatchBank(bank, out.bankText, out.bankError);
    if (!out.midiError.empty() || !out.bankError.empty())
        return out;

    // Back through the readers, as a user's build of the pair would go.
    const std::string midiName = "the exported MIDI file", bankName = "the exported bank";
    MidiFile reread;
    PatchBank rebank;
    std::string error;
    const MidiReadResult read = readMidiFile(out.midiFile.data(), out.midiFile.size(), reread);
    if (!read.ok) {
        out.roundTrip = midiName + " cannot be read back: " + read.describe();
        return out;
    }
    if (!readPatchBank(out.bankText, bankName, rebank, error)) {
        out.roundTrip = bankName + " cannot be read back: " + error;
        return out;
    }
    const CompileResult rebuilt = compileSong(reread, midiName, rebank, bankName, rebank.speechTexts, bankName);
    if (!rebuilt.ok) {
        out.roundTrip = "building them back fails: " + rebuilt.error;
        return out;
    }
    if (rebuilt.image != image) {
        const auto diff = std::mismatch(image.begin(), image.end(), rebuilt.image.begin(), rebuilt.image.end());
        out.roundTrip = "building them back gives a different image (" + std::to_string(rebuilt.image.size()) +
                        " bytes against " + std::to_string(image.size()) + ", the first difference at byte " +
                        std::to_string(diff.first - image.begin()) + ")";
    }
    return out;
}
