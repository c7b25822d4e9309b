// songtool build: a standard MIDI file and a patch bank compiled into a song image.
#include <cstdio>
#include <memory>
#include <ostream>

#include "compiler/GmBank.h"
#include "compiler/LyricLayer.h"
#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"
#include "compiler/SongCompiler.h"
#include "compiler/WholeFile.h"
#include "synth/Synth.h"
#include "tools/Commands.h"

namespace tallisk {

namespace {

// Far above any useful input; keeps a wrong file from filling memory.
constexpr size_t MAX_MIDI_FILE = size_t(64) << 20;
constexpr size_t MAX_SPEECH_FILE = size_t(1) << 20;

struct BuildOptions {
    std::string input;
    std::string output;
    std::string bankPath;
    std::string speechPath;
    std::string drumsPath;  // a drum kit in place of the built-in one
    std::string dictionaryPath = DEFAULT_DICTIONARY;  // for the lyric events
    bool strict = false;    // today's compile, the bank holding every program
    bool verbose = false;   // print the channel and program map
    double gainDb = 0;      // the master gain, when given
    CLI::Option* gainOption = nullptr;

    bool gainGiven() const { return gainOption != nullptr && gainOption->count() > 0; }
};

std::string minutes(uint64_t frames)
{
    const double seconds = double(frames) / DEFAULT_SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", int(seconds / 60), seconds - 60 * int(seconds / 60));
    return text;
}

int runBuild(const BuildOptions& c, std::ostream& log)
{
    std::string error, midiBytes, bankText;
    if (c.strict && c.bankPath.empty())
        return fail(log, "--strict needs --patches: without them the General MIDI bank plays the song");
    if (!checkOutput(c.output, {c.input, c.bankPath, c.drumsPath, c.speechPath}, error))
        return fail(log, error);
    if (!readWholeFile(c.input, MAX_MIDI_FILE, midiBytes, error) ||
        (!c.bankPath.empty() && !readWholeFile(c.bankPath, MAX_BANK_FILE, bankText, error)))
        return fail(log, error);
    MidiFile midi;
    MidiReadNotes read;
    if (!readMidiFile(reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size(), midi, read, error))
        return fail(log, c.input + ": " + error);
    for (const std::string& w : read.warnings)
        warn(log, c.input + ": " + w);
    PatchBank bank, kit;
    if (!c.bankPath.empty() && !readPatchBank(bankText, c.bankPath, bank, error))
        return fail(log, error);
    if (!c.drumsPath.empty()) {
        std::string kitText;
        if (!readWholeFile(c.drumsPath, MAX_BANK_FILE, kitText, error) ||
            !readPatchBank(kitText, c.drumsPath, kit, error))
            return fail(log, error);
    }

    std::vector<std::string> texts = bank.speechTexts;
    std::string textsName = c.bankPath;
    if (!c.speechPath.empty()) {
        std::string speech;
        if (!readWholeFile(c.speechPath, MAX_SPEECH_FILE, speech, error) ||
            !readSpeechTexts(speech, c.speechPath, texts, error))
            return fail(log, error);
        if (texts.empty())
            warn(log, c.speechPath + ": the file is empty; every lyric of the song will be silent");
        textsName = c.speechPath;
    }

    // Lyric events sing where no phonetic texts are given.
    const std::vector<std::string> lyrics = lyricEvents(midi);
    if (texts.empty() && !lyrics.empty()) {
        Pronouncer pronouncer;
        if (!pronouncer.loadFile(c.dictionaryPath, error))
            return fail(log, c.input + ": its lyric events need " + error);
        bool firstAtStart = false;
        const std::vector<double> notes = noteSeconds(midi, SPEECH_CHANNEL, firstAtStart);
        const LaidLyrics laid = layLyrics(lyrics, notes, firstAtStart, pronouncer);
        for (const std::string& w : laid.warnings)
            warn(log, c.input + ": " + w);
        if (c.verbose)
            for (const std::string& line : laid.sung)
                log << c.input << ": sings " << line << '\n';
        texts = {laid.text};
        textsName = c.input + "'s lyrics";
    }

    if (c.gainGiven() && (c.strict || isExportedMidi(midi)))
        return fail(log, "--gain sets the level of a General MIDI song, which a build with --strict or of a file "
                         "export-midi wrote does not make");
    CompileOptions options;
    options.strict = c.strict;
    options.generalMidi = &generalMidiBank();
    options.drumKit = c.drumsPath.empty() ? &generalMidiDrumKit() : &kit;
    options.gainGiven = c.gainGiven();
    options.gainDb = c.gainDb;
    CompiledSong result;
    const bool built = compileSong(midi, c.input, c.bankPath.empty() ? nullptr : &bank, c.bankPath, texts, textsName,
                                   options, result, error);
    for (const std::string& w : result.warnings)
        warn(log, w);
    if (!built)
        return fail(log, error);
    if (c.verbose)
        for (const std::string& line : result.map)
            log << c.input << ": " << line << '\n';
    if (!writeFileReplacing(c.output, result.image.data(), result.image.size(), error))
        return fail(log, error);
    warnSoundFileName(log, c.output, "a song image");
    log << c.output << ": " << result.image.size() << " bytes, " << minutes(result.lengthFrames) << " long";
    if (result.measured) {
        char text[96];
        std::snprintf(text, sizeof text, ", master gain %+.1f dB, true peak %.1f dBTP", result.masterGainDb,
                      result.truePeakDb);
        log << text;
    }
    log << '\n';
    return 0;
}

} // namespace

void addBuildCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand("build", "Compile a standard MIDI file (and a patch bank, else the General MIDI bank) into a song image.");
    build->add_option("SONG", o->input, "standard MIDI file, format 0 or 1")->required();
    build->add_option("--patches", o->bankPath,
                      "patch bank (TOML): patches, globals, speech texts; programs it lacks come from the "
                      "General MIDI bank");
    build->add_option("--drums", o->drumsPath,
                      "drum kit (TOML, one patch per drum group, as patches --gm-drums writes) for channel 10");
    build->add_flag("--strict", o->strict,
                    "the bank must hold every program played, and the file's events go to the synthesizer as "
                    "they are: no General MIDI drums, controllers or loudness guard (as for a file that "
                    "export-midi wrote)");
    o->gainOption = build->add_option("--gain", o->gainDb,
                                      "master gain in dB for a General MIDI song, in place of the loudness guard's");
    build->add_flag("-v,--verbose", o->verbose,
                    "print the channel and program map of a General MIDI song, and the phonemes sung for its lyrics");
    build->add_option("--dictionary", o->dictionaryPath,
                      "pronunciation dictionary (CMU format) for the lyric events of the singing channel")
        ->capture_default_str();
    build->add_option("--speech", o->speechPath,
                      "phonetic texts, one per line, in place of the bank's, sung on MIDI channel 16");
    build->add_option("-o,--output", o->output, "song image to write (replaced only when complete)")->required();
    commands.add(build, [o](std::ostream& log) { return runBuild(*o, log); });
}

}  // namespace tallisk
