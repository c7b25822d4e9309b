// The compile of a song as General MIDI (or with the General MIDI bank behind its own), on top
// of the plain compile: realised by ControllerRealiser, then levelled by the loudness guard.
#include <cmath>
#include <cstdio>

#include "compiler/ControllerRealiser.h"
#include "compiler/FrameGrid.h"
#include "compiler/LoudnessGuard.h"
#include "compiler/SongCompiler.h"

namespace tallisk {

namespace {

std::string decibels(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// A General MIDI song: realised, compiled, measured, and compiled again at its master gain.
// With speech texts channel 16 sings them. `fileTicks`, when given, are the file's own ticks of
// a song moved onto the frame grid, for the messages.
bool compileGeneralMidi(const MidiFile& midi, const FileTicks* fileTicks, const std::string& midiName,
                        const PatchBank* bank, const std::string& bankName, const std::vector<std::string>& texts,
                        const std::string& textsName, const CompileOptions& options, CompiledSong& result,
                        std::string& error)
{
    RealisedSong song;
    if (!realiseGeneralMidi(midi, midiName, bank, bankName, *options.generalMidi, *options.drumKit, !texts.empty(),
                            fileTicks, song, error))
        return false;
    PatchBank realised = song.bank;
    const std::string name = bank != nullptr ? bankName : std::string("the General MIDI bank");
    int gain = masterGainByte(realised.globals);
    if (options.gainGiven && !gainByteFor(options.gainDb, gain)) {
        error = "a master gain of " + decibels(options.gainDb) + " dB is beyond the " +
                decibels(masterGainDb(0)) + " to " + decibels(masterGainDb(127)) + " dB it can be";
        return false;
    }
    setMasterGain(realised.globals, gain);
    if (!compileSong(song.midi, midiName, realised, name, texts, textsName, result, error))
        return false;
    PeakMeasure peak = measureRender(result.image, DEFAULT_SAMPLE_RATE, GUARD_TAIL_SECONDS);
    if (!options.gainGiven) {
        const int guarded = guardedGainByte(peak, gain);
        if (guarded != gain) {
            const double change = std::pow(10.0, (masterGainDb(guarded) - masterGainDb(gain)) / 20.0);
            peak.truePeak *= change;
            peak.samplePeak *= change;
            gain = guarded;
            setMasterGain(realised.globals, gain);
            if (!compileSong(song.midi, midiName, realised, name, texts, textsName, result, error))
                return false;
        }
    }
    result.measured = true;
    result.masterGainDb = masterGainDb(gain);
    result.truePeakDb = peak.truePeak > 0 ? 20.0 * std::log10(peak.truePeak) : -INFINITY;
    if (result.truePeakDb > TRUE_PEAK_CEILING_DB)
        result.warnings.push_back(midiName + ": the song's true peak is " + decibels(result.truePeakDb) +
                                  " dBTP, above " + decibels(TRUE_PEAK_CEILING_DB) + " dBTP" +
                                  (peak.clamped > 0 ? ", and " + std::to_string(peak.clamped) + " samples clamp" : ""));
    result.warnings.insert(result.warnings.begin(), song.warnings.begin(), song.warnings.end());
    result.map = song.map;
    return true;
}

} // namespace

bool isExportedMidi(const MidiFile& midi)
{
    if (midi.tracks.empty())
        return false;
    for (const MidiEvent& e : midi.tracks.front().events) {
        if (e.tick != 0)
            break;
        if (e.isMeta(META_TEXT) && std::string_view(reinterpret_cast<const char*>(e.payload.data()), e.payload.size()) ==
                                       EXPORT_MARKER)
            return true;
    }
    return false;
}

bool compileSong(const MidiFile& midi, const std::string& midiName, const PatchBank* bank, const std::string& bankName,
                 const std::vector<std::string>& speechTexts, const std::string& speechName,
                 const CompileOptions& options, CompiledSong& song, std::string& error)
{
    if (bank == nullptr && !options.strict && isExportedMidi(midi)) {
        error = midiName + " was written by export-midi: build it with --patches and the bank that patches "
                           "wrote from the same image";
        return false;
    }
    if (options.strict || options.generalMidi == nullptr || isExportedMidi(midi)) {
        if (bank == nullptr) {
            error = "a strict build needs a patch bank";
            return false;
        }
        return compileSong(midi, midiName, *bank, bankName, speechTexts, speechName, song, error);
    }
    // A song that sings was written for this player, its ticks included, and keeps them.
    if (!speechTexts.empty())
        return compileGeneralMidi(midi, nullptr, midiName, bank, bankName, speechTexts, speechName, options, song,
                                  error);
    // A musician's file is played at its times, not at its ticks' truncated frames.
    GridSong grid;
    if (!onFrameGrid(midi, midiName, grid, error))
        return false;
    return compileGeneralMidi(grid.midi, &grid.fileTicks, midiName, bank, bankName, speechTexts, speechName, options,
                              song, error);
}

}  // namespace tallisk
