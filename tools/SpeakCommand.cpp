// songtool speak: a phonetic text sung on one held note into a sound file.
#include <memory>

#include "compiler/Pronouncer.h"
#include "compiler/SongCompiler.h"
#include "speech/TextReader.h"
#include "tools/Commands.h"
#include "tools/WavRender.h"

namespace tallisk {

namespace {

struct SpeakOptions {
    std::string text;
    std::string words;
    std::string dictionary = DEFAULT_DICTIONARY;
    bool verbose = false;
    std::string output = SPEAK_OUTPUT;
    int note = 57;
    double seconds = 3.0;
    WavRenderOptions render;
    NoteSound sound;
};

} // namespace

void addSpeakCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<SpeakOptions>();
    CLI::App* speak =
        app.add_subcommand("speak", "Sing a phonetic text on one held note into a sound file (see speech/TEXT-NOTATION.md).");
    CLI::Option* text = speak->add_option("TEXT", o->text, "phonetic text, e.g. \"hehlow _\"");
    CLI::Option* words = speak->add_option("--words", o->words, "English words in place of a phonetic text");
    text->excludes(words);
    speak->add_option("--dictionary", o->dictionary, "pronunciation dictionary (CMU format) for --words")
        ->capture_default_str();
    speak->add_flag("-v,--verbose", o->verbose, "print the phonetic text that --words chose");
    speak->add_option("-o,--output", o->output, "file to write; its extension picks the format, - is WAV on standard output")->capture_default_str();
    speak->add_option("--note", o->note, "MIDI note to sing on")->check(CLI::Range(0, 127))->capture_default_str();
    speak->add_option("--seconds", o->seconds, "how long the note is held")
        ->check(CLI::Range(0.01, 600.0))
        ->capture_default_str();
    addSoundFileOptions(speak, o->render);
    speak->add_option("--patches", o->sound.bankPath, "sing with a program of this patch bank instead");
    speak->add_option("--program", o->sound.program, "the bank's program")->check(CLI::Range(0, 127));
    commands.add(speak, [o, &commands](std::ostream& log) {
        // The same limits as a song's texts: the image's speech block carries the text.
        std::string error;
        if (!o->words.empty()) {
            Pronouncer pronouncer;
            if (!pronouncer.loadFile(o->dictionary, error))
                return fail(log, "--words needs " + error);
            std::vector<std::string> unknown;
            o->text = wordsText(pronouncer, o->words, unknown);
            for (const std::string& w : unknown)
                warn(log, "\"" + w + "\" is not in the pronunciation dictionary; spelled out by rule");
            if (o->verbose)
                log << o->text << '\n';
        }
        if (o->text.empty())
            return fail(log, "give a phonetic TEXT or --words");
        if (!checkSpeechTexts({o->text}, "TEXT", error))
            return fail(log, error);
        const std::vector<int32_t> paused = lettersReadAsPauses(o->text.c_str());
        if (!paused.empty()) {
            std::string letters;
            for (const int32_t at : paused)
                letters += (letters.empty() ? "" : ", ") + std::string("\"") + o->text[size_t(at)] + "\" at " +
                           std::to_string(at + 1);
            warn(log, "TEXT: " + letters + (paused.size() == 1 ? " begins" : " begin") +
                          " no phoneme's name and is read as a pause (speech/TEXT-NOTATION.md lists the names)");
        }
        NoteRequest request;
        request.patch = defaultSpeechPatch();
        request.globals = defaultNoteGlobals();
        request.note = uint8_t(o->note);
        request.seconds = o->seconds;
        request.speechText = o->text;
        o->render.quiet = commands.quiet;
        return renderNote(request, o->sound, o->output, o->render, log);
    });
}

}  // namespace tallisk
