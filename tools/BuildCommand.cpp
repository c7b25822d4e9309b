// songtool build: a standard MIDI file and a patch bank compiled into a song image.
#include <cstdio>
#include <memory>
#include <ostream>

#include "tools/Commands.h"
#include "tools/MidiFile.h"
#include "tools/PatchBank.h"
#include "tools/SongCompiler.h"
#include "tools/WholeFile.h"

namespace {

// Far above any useful input; keeps a wrong file from filling memory.
constexpr size_t MAX_MIDI_FILE = size_t(64) << 20;
constexpr size_t MAX_SPEECH_FILE = size_t(1) << 20;

struct BuildOptions {
    std::string input;
    std::string output;
    std::string bankPath;
    std::string speechPath;
};

std::string minutes(uint64_t frames)
{
    const double seconds = double(frames) / COMPILE_SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", int(seconds / 60), seconds - 60 * int(seconds / 60));
    return text;
}

int runBuild(const BuildOptions& c, std::ostream& log)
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

} // namespace

void addBuildCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand("build", "Compile a standard MIDI file and a patch bank into a song image.");
    build->add_option("SONG", o->input, "standard MIDI file, format 0 or 1")->required();
    build->add_option("--patches", o->bankPath, "patch bank (TOML): patches, globals, speech texts")->required();
    build->add_option("--speech", o->speechPath, "phonetic texts, one per line, in place of the bank's");
    build->add_option("-o,--output", o->output, "song image to write (replaced only when complete)")->required();
    commands.add(build, [o](std::ostream& log) { return runBuild(*o, log); });
}
