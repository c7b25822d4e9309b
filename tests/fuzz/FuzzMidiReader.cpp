// Any byte string is rejected by the MIDI reader or read, written and read back the same; a
// file that compiles gives an image that the validating load takes and that comes out as a
// MIDI file and a bank which build the same image again; played as General MIDI, what
// compiles loads too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compiler/ControllerRealiser.h"
#include "compiler/GmBank.h"
#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"
#include "compiler/SongCompiler.h"
#include "compiler/SongDecompiler.h"
#include "player/SongLoader.h"

using namespace tallisk;

namespace {

bool same(const MidiFile& a, const MidiFile& b)
{
    if (a.format != b.format || a.ticksPerQuarter != b.ticksPerQuarter || a.tracks.size() != b.tracks.size())
        return false;
    for (size_t t = 0; t < a.tracks.size(); ++t) {
        const std::vector<MidiEvent>& x = a.tracks[t].events;
        const std::vector<MidiEvent>& y = b.tracks[t].events;
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].tick != y[i].tick || x[i].status != y[i].status || x[i].data1 != y[i].data1 ||
                x[i].data2 != y[i].data2 || x[i].payload != y[i].payload)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MidiFile file;
    MidiReadNotes notes;
    std::string why;
    if (!readMidiFile(data, size, file, notes, why))
        return 0;
    for (const MidiTrack& track : file.tracks)
        for (const MidiEvent& e : track.events)
            if (e.offset >= size)
                __builtin_trap();
    const std::vector<uint8_t> written = writeMidiFile(file);
    MidiFile again;
    if (!readMidiFile(written.data(), written.size(), again, notes, why) || !same(file, again))
        __builtin_trap();

    // As General MIDI: whatever the realised song compiles to, the validating load takes.
    RealisedSong gm;
    std::string error;
    if (realiseGeneralMidi(file, "fuzz.mid", nullptr, "", generalMidiBank(), generalMidiDrumKit(), false, nullptr, gm,
                           error)) {
        CompiledSong played;
        SongImage image;
        if (compileSong(gm.midi, "fuzz.mid", gm.bank, "gm", {}, "gm", played, error) && !loadSongImage(played.image.data(), played.image.size(), DEFAULT_SAMPLE_RATE, image).ok)
            __builtin_trap();
    }

    // Every program exists, so that more files get through to the image.
    PatchBank bank;
    bank.patches.push_back({MAX_PROGRAMS - 1, "", initPatch()});
    CompiledSong result;
    if (!compileSong(file, "fuzz.mid", bank, "fuzz.toml", {}, "fuzz.toml", result, error))
        return 0;
    SongImage song;
    if (!loadSongImage(result.image.data(), result.image.size(), DEFAULT_SAMPLE_RATE, song).ok)
        __builtin_trap();
    const Decompiled parts = decompileSong(song, result.image);
    if (!parts.midiError.empty() || !parts.bankError.empty() || !parts.roundTrip.empty())
        __builtin_trap();
    return 0;
}
