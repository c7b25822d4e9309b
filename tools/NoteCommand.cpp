// songtool note: one held note of a patch into a sound file, to hear a sound (or a single unit)
// on its own.
#include <memory>

#include "compiler/PatchBank.h"
#include "tools/Commands.h"
#include "tools/WavRender.h"

namespace tallisk {

namespace {

struct NoteOptions {
    int note = 60;
    int velocity = 110;
    double seconds = 2.0;
    std::string output = NOTE_OUTPUT;
    WavRenderOptions render;
    NoteSound sound;
};

} // namespace

void addNoteCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<NoteOptions>();
    CLI::App* note = app.add_subcommand("note", "Render one held note of a patch into a sound file.");
    note->add_option("--patches", o->sound.bankPath, "patch bank (default: the built-in init patch)");
    note->add_option("--program", o->sound.program, "the bank's program")->check(CLI::Range(0, 127));
    note->add_option("--note", o->note, "MIDI note")->check(CLI::Range(0, 127))->capture_default_str();
    note->add_option("--velocity", o->velocity, "velocity")->check(CLI::Range(1, 127))->capture_default_str();
    note->add_option("--seconds", o->seconds, "how long the key is held")
        ->check(CLI::Range(0.01, 600.0))
        ->capture_default_str();
    note->add_option("-o,--output", o->output, "file to write; its extension picks the format, - is WAV on standard output")->capture_default_str();
    addSoundFileOptions(note, o->render);
    commands.add(note, [o, &commands](std::ostream& log) {
        NoteRequest request;
        request.patch = initPatch();
        request.globals = initGlobals();
        request.note = uint8_t(o->note);
        request.velocity = uint8_t(o->velocity);
        request.seconds = o->seconds;
        o->render.quiet = commands.quiet;
        return renderNote(request, o->sound, o->output, o->render, log);
    });
}

}  // namespace tallisk
