// The command-line face of the song compiler; every output replaces its file only when whole.
#include "tools/CompilerCommands.h"

#include <cstdio>
#include <ostream>

#include "tools/ImageFile.h"
#include "tools/MidiFile.h"
#include "tools/PatchBank.h"
#include "tools/SongCompiler.h"
#include "tools/WholeFile.h"

namespace {

// Far above any useful input; keeps a wrong file from filling memory.
constexpr size_t MAX_MIDI_FILE = size_t(64) << 20;
constexpr size_t MAX_BANK_FILE = size_t(16) << 20;
constexpr size_t MAX_SPEECH_FILE = size_t(1) << 20;

int fail(std::ostream& log, const std::string& message)
{
    log << "songtool: " << message << '\n';
    return 1;
}

void warn(std::ostream& log, const std::string& message) { log << "songtool: warning: " << message << '\n'; }

std::string minutes(uint64_t frames)
{
    const double seconds = double(frames) / COMPILE_SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", int(seconds / 60), seconds - 60 * int(seconds / 60));
    return text;
}

int runBuild(const CompilerCommands& c, std::ostream& log)
{
    std::string error, midiBytes, bankText;
    if (!readWholeFile(c.input, MAX_MIDI_FILE, midiBytes, error) ||
        !readWholeFile(c.bankPath, MAX_BANK_FILE, bankText, error))
        return fail(log, error);
    MidiFile midi;
    const MidiReadResult read =
        readMidiFile(reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size(), midi);
    if (!read.ok)
        return fail(log, c.input + ": " + read.describe());
    PatchBank bank;
    if (!readPatchBank(bankText, c.bankPath, bank, error))
        return fail(log, error);

    std::vector<std::string> texts = bank.speechTexts;
    std::string textsName = c.bankPath;
    if (!c.speechPath.empty()) {
        std::string speech;
        if (!readWholeFile(c.speechPath, MAX_SPEECH_FILE, speech, error) ||
            !readSpeechTexts(speech, c.speechPath, texts, error))
            return fail(log, error);
        textsName = c.speechPath;
    }

    const CompileResult result = compileSong(midi, c.input, bank, c.bankPath, texts, textsName);
    for (const std::string& w : result.warnings)
        warn(log, w);
    if (!result.ok)
        return fail(log, result.error);
    if (!writeFileReplacing(c.output, result.image.data(), result.image.size(), error))
        return fail(log, error);
    log << c.output << ": " << result.image.size() << " bytes, " << minutes(result.lengthFrames) << " long\n";
    return 0;
}

// export-midi and patches: one half of the image each.
int runExport(const CompilerCommands& c, std::ostream& log, bool midi)
{
    ImageFile file;
    std::string error;
    const bool opened = c.input.empty()
                            ? file.adopt(c.defaultImage, c.defaultImageSize, c.defaultImageName, COMPILE_SAMPLE_RATE, error)
                            : file.open(c.input, COMPILE_SAMPLE_RATE, error);
    if (!opened)
        return fail(log, error);
    const std::string& source = c.input.empty() ? c.defaultImageName : c.input;
    const Decompiled parts = decompileSong(file.song, file.bytes);
    const std::string& partError = midi ? parts.midiError : parts.bankError;
    for (const std::string& w : midi ? parts.midiWarnings : parts.bankWarnings)
        warn(log, source + ": " + w);
    if (!partError.empty())
        return fail(log, source + ": " + partError);
    if (!parts.roundTrip.empty())
        warn(log, source + ": the exported MIDI file and bank do not rebuild this image: " + parts.roundTrip);
    const bool written = midi ? writeFileReplacing(c.output, parts.midiFile.data(), parts.midiFile.size(), error)
                              : writeFileReplacing(c.output, parts.bankText, error);
    return written ? 0 : fail(log, error);
}

} // namespace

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
    if (patches != nullptr && patches->parsed())
        return runExport(*this, log, false);
    return fail(log, "no compiler command was chosen");
}

void addCompilerCommands(CLI::App& app, CompilerCommands& c)
{
    c.build = app.add_subcommand("build", "Compile a standard MIDI file and a patch bank into a song image.");
    c.build->add_option("SONG", c.input, "standard MIDI file, format 0 or 1")->required();
    c.build->add_option("--patches", c.bankPath, "patch bank (TOML): patches, globals, speech texts")->required();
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
    image = c.patches->add_option("IMAGE", c.input, "song image file");
    if (c.defaultImage == nullptr)
        image->required();
    else
        image->description("song image file (default: " + c.defaultImageName + ")");
    c.patches->add_option("-o,--output", c.output, "patch bank to write (replaced only when complete)")->required();
}

bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(bankPath, MAX_BANK_FILE, text, error) || !readPatchBank(text, bankPath, bank, error))
        return false;
    for (const BankPatch& p : bank.patches)
        if (p.program == program) {
            patch = p.bytes;
            globals = bank.globals;
            return true;
        }
    error = bankPath + ": no [[patch]] has program " + std::to_string(program);
    return false;
}
