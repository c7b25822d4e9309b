// The command-line face of the song compiler; every output replaces its file only when whole.
#include "tools/CompilerCommands.h"

#include <cstdio>
#include <ostream>

#include "tools/GmBank.h"
#include "tools/ImageFile.h"
#include "tools/MidiFile.h"
#include "tools/PatchBank.h"
#include "tools/SongCompiler.h"
#include "tools/WholeFile.h"

namespace {

// Far above any useful input; keeps a wrong file from filling memory.
constexpr size_t MAX_MIDI_FILE = size_t(64) << 20;
// 16 MiB, shared by the --patches bank, the --drums kit and the bank readBankProgram loads.
constexpr size_t MAX_BANK_FILE = size_t(16) << 20;
constexpr size_t MAX_SPEECH_FILE = size_t(1) << 20;

// Returns 1 so that a caller can report and leave in one statement. The anonymous namespace keeps
// it from clashing at link time with the global fail of the same signature in
// tools/CommandSet.cpp.
int fail(std::ostream& log, const std::string& message)
{
    log << "songtool: " << message << '\n';
    return 1;
}

void warn(std::ostream& log, const std::string& message) { log << "songtool: warning: " << message << '\n'; }

// Formats a length as minutes and seconds with one decimal: 65.2 seconds of frames give "1:05.2",
// the width of 4 supplying the leading zero.
std::string minutes(uint64_t frames)
{
    const double seconds = double(frames) / COMPILE_SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", int(seconds / 60), seconds - 60 * int(seconds / 60));
    return text;
}

// Reads and parses each input, compiles in memory and writes last, so a failure at any earlier
// step leaves the output file untouched.
int runBuild(const CompilerCommands& c, std::ostream& log)
{
    std::string error, midiBytes, bankText;
    if (c.strict && c.bankPath.empty())
        return fail(log, "--strict needs --patches: without them the General MIDI bank plays the song");
    // Without --patches the second read is skipped and `bankText` stays empty.
    if (!readWholeFile(c.input, MAX_MIDI_FILE, midiBytes, error) ||
        (!c.bankPath.empty() && !readWholeFile(c.bankPath, MAX_BANK_FILE, bankText, error)))
        return fail(log, error);
    MidiFile midi;
    const MidiReadResult read =
        readMidiFile(reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size(), midi);
    if (!read.ok)
        return fail(log, c.input + ": " + read.describe());
    // Both live at function level because `options.drumKit` and the bank argument may point at
    // them until compileSong returns.
    PatchBank bank, kit;
    if (!c.bankPath.empty() && !readPatchBank(bankText, c.bankPath, bank, error))
        return fail(log, error);
    if (!c.drumsPath.empty()) {
        std::string kitText;
        if (!readWholeFile(c.drumsPath, MAX_BANK_FILE, kitText, error) ||
            !readPatchBank(kitText, c.drumsPath, kit, error))
            return fail(log, error);
    }

    // The bank's own texts are the starting value, an empty list without --patches. `textsName`
    // changes together with them, so compileSong is told the file the texts in use came from.
    std::vector<std::string> texts = bank.speechTexts;
    std::string textsName = c.bankPath;
    if (!c.speechPath.empty()) {
        std::string speech;
        if (!readWholeFile(c.speechPath, MAX_SPEECH_FILE, speech, error) ||
            !readSpeechTexts(speech, c.speechPath, texts, error))
            return fail(log, error);
        textsName = c.speechPath;
    }

    // This check has to wait until here: whether there are texts, and whether the MIDI file is an
    // exported one, is known only after both have been read.
    if (c.gainGiven() && (c.strict || !texts.empty() || isExportedMidi(midi)))
        return fail(log, "--gain sets the level of a General MIDI song, which a build with speech texts, with "
                         "--strict or of a file export-midi wrote does not make");
    CompileOptions options;
    options.strict = c.strict;
    options.generalMidi = &generalMidiBank();
    options.drumKit = c.drumsPath.empty() ? &generalMidiDrumKit() : &kit;
    options.gainGiven = c.gainGiven();
    options.gainDb = c.gainDb;
    // A null bank tells compileSong that no --patches was given, which an empty PatchBank would
    // not.
    const CompileResult result = compileSong(midi, c.input, c.bankPath.empty() ? nullptr : &bank, c.bankPath, texts,
                                             textsName, options);
    // Warnings are printed before the result is tested, so a failed compile still shows what led
    // up to it.
    for (const std::string& w : result.warnings)
        warn(log, w);
    if (!result.ok)
        return fail(log, result.error);
    if (c.verbose)
        for (const std::string& line : result.map)
            log << c.input << ": " << line << '\n';
    if (!writeFileReplacing(c.output, result.image.data(), result.image.size(), error))
        return fail(log, error);
    log << c.output << ": " << result.image.size() << " bytes, " << minutes(result.lengthFrames) << " long";
    // The level figures are appended only when the compile measured them. The plus flag shows the
    // sign of the gain: 2.5 and -1 give "master gain +2.5 dB, true peak -1.0 dBTP".
    if (result.measured) {
        char text[96];
        std::snprintf(text, sizeof text, ", master gain %+.1f dB, true peak %.1f dBTP", result.masterGainDb,
                      result.truePeakDb);
        log << text;
    }
    log << '\n';
    return 0;
}

// patches --gm: the built-in bank or kit, as a musician's starting point.
int runBuiltInBank(const CompilerCommands& c, std::ostream& log)
{
    // The bank is built as text in memory first, so a failure to write it out as TOML does not
    // touch the output file. With both flags given, --gm-drums wins.
    std::string text, error;
    if (!writePatchBank(c.gmDrums ? generalMidiDrumKit() : generalMidiBank(), text, error))
        return fail(log, error);
    return writeFileReplacing(c.output, text, error) ? 0 : fail(log, error);
}

// export-midi and patches: one half of the image each.
int runExport(const CompilerCommands& c, std::ostream& log, bool midi)
{
    // Takes the whole image apart whichever half is wanted; `midi` then picks which error,
    // warnings and data are used.
    ImageFile file;
    std::string error;
    // The parser lets patches through without an IMAGE, since --gm and --gm-drums need none, so
    // the case of neither is caught here.
    if (c.input.empty() && c.defaultImage == nullptr)
        return fail(log, "name a song image (or, for patches, --gm or --gm-drums)");
    const bool opened = c.input.empty()
                            ? file.adopt(c.defaultImage, c.defaultImageSize, c.defaultImageName, COMPILE_SAMPLE_RATE, error)
                            : file.open(c.input, COMPILE_SAMPLE_RATE, error);
    if (!opened)
        return fail(log, error);
    const std::string& source = c.input.empty() ? c.defaultImageName : c.input;
    // The image is opened at the compiler's own rate, and `parts` must outlive `partError`, which
    // refers into it.
    const Decompiled parts = decompileSong(file.song, file.bytes);
    const std::string& partError = midi ? parts.midiError : parts.bankError;
    for (const std::string& w : midi ? parts.midiWarnings : parts.bankWarnings)
        warn(log, source + ": " + w);
    if (!partError.empty())
        return fail(log, source + ": " + partError);
    // A failed round trip is a warning for either half, and the file is still written. An error in
    // the other half goes unreported, because it does not affect this output.
    if (!parts.roundTrip.empty())
        warn(log, source + ": the exported MIDI file and bank do not rebuild this image: " + parts.roundTrip);
    const bool written = midi ? writeFileReplacing(c.output, parts.midiFile.data(), parts.midiFile.size(), error)
                              : writeFileReplacing(c.output, parts.bankText, error);
    return written ? 0 : fail(log, error);
}

} // namespace

// The subcommand pointers are null until addCompilerCommands has run, hence the tests before each
// parsed().
bool CompilerCommands::selected() const
{
    return (build != nullptr && build->parsed()) || (exportMidi != nullptr && exportMidi->parsed()) ||
           (patches != nullptr && patches->parsed());
}

int CompilerCommands::run(std::ostream& log) const
{
    if (build != nullptr && build->parsed())
        return runBuild(*this, log);
    if (exportMidi != nullptr && exportMidi->parsed())
        return runExport(*this, log, true);
    // Must come before the plain patches case below, which is also true when a flag is given and
    // would ask for an image.
    if (patches != nullptr && patches->parsed() && (gmBank || gmDrums))
        return runBuiltInBank(*this, log);
    if (patches != nullptr && patches->parsed())
        return runExport(*this, log, false);
    return fail(log, "no compiler command was chosen");
}

// All three subcommands bind their file arguments to the same `input` and `output`, which works
// because run carries out one command. The default image is looked at while the options are added,
// so setting it later would leave IMAGE required for export-midi.
void addCompilerCommands(CLI::App& app, CompilerCommands& c)
{
    c.build = app.add_subcommand("build", "Compile a standard MIDI file and a patch bank into a song image.");
    c.build->add_option("SONG", c.input, "standard MIDI file, format 0 or 1")->required();
    c.build->add_option("--patches", c.bankPath,
                        "patch bank (TOML): patches, globals, speech texts; programs it lacks come from the "
                        "General MIDI bank");
    c.build->add_option("--drums", c.drumsPath,
                        "drum kit (TOML, one patch per drum group, as patches --gm-drums writes) for channel 10");
    c.build->add_flag("--strict", c.strict,
                      "the bank must hold every program played, and controllers 1 to 7 go to the synthesizer as "
                      "they are (as for a file that export-midi wrote)");
    // The option itself is kept because 0 dB is a valid gain: gainGiven counts occurrences, so
    // `--gain 0` differs from no --gain.
    c.gainOption = c.build->add_option("--gain", c.gainDb,
                                       "master gain in dB for a General MIDI song, in place of the loudness guard's");
    c.build->add_flag("-v,--verbose", c.verbose, "print the channel and program map of a General MIDI song");
    c.build->add_option("--speech", c.speechPath, "phonetic texts, one per line, in place of the bank's");
    c.build->add_option("-o,--output", c.output, "song image to write (replaced only when complete)")->required();

    c.exportMidi = app.add_subcommand("export-midi", "Write a song image's events as a standard MIDI file.");
    CLI::Option* image = c.exportMidi->add_option("IMAGE", c.input, "song image file");
    if (c.defaultImage == nullptr)
        image->required();
    else
        image->description("song image file (default: " + c.defaultImageName + ")");
    c.exportMidi->add_option("-o,--output", c.output, "MIDI file to write (replaced only when complete)")->required();

    c.patches = app.add_subcommand("patches", "Write a song image's patches, globals and speech texts as a bank.");
    // Not marked required even without a default image, unlike export-midi's: the built-in banks
    // are written without one.
    image = c.patches->add_option("IMAGE", c.input, "song image file");
    if (c.defaultImage != nullptr)
        image->description("song image file (default: " + c.defaultImageName + ")");
    CLI::Option* gm = c.patches->add_flag("--gm", c.gmBank, "write the built-in General MIDI bank instead");
    CLI::Option* drums = c.patches->add_flag("--gm-drums", c.gmDrums, "write the built-in drum kit, one patch per group");
    // An image and a built-in bank are rival sources, so the parser refuses them together. CLI11
    // applies an exclusion in both directions.
    image->excludes(gm)->excludes(drums);
    c.patches->add_option("-o,--output", c.output, "patch bank to write (replaced only when complete)")->required();
}

// `patch` and `globals` are assigned only on success; on failure they keep what the caller had in
// them.
bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(bankPath, MAX_BANK_FILE, text, error) || !readPatchBank(text, bankPath, bank, error))
        return false;
    // The first match wins if the bank lists a program twice.
    for (const BankPatch& p : bank.patches)
        if (p.program == program) {
            patch = p.bytes;
            globals = bank.globals;
            return true;
        }
    error = bankPath + ": no [[patch]] has program " + std::to_string(program);
    return false;
}
