// songtool render: an image into a stereo sound file.
#include <memory>

#include "synth/CoreBudget.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"
#include "tools/WavRender.h"

namespace tallisk {

namespace {

struct RenderCommandOptions {
    std::string path;
    std::string output;
    WavRenderOptions render;
    uint32_t seed = 0;
    CLI::Option* seedOption = nullptr;
    CLI::Option* outputOption = nullptr;
};

} // namespace

void addRenderCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<RenderCommandOptions>();
    o->render.threads = CoreBudget::renderThreads();
    CLI::App* render = app.add_subcommand("render", "Render a song image into a stereo sound file.");
    addImageArgument(render, o->path, commands);
    o->outputOption = render->add_option("-o,--output", o->output,
                       "file to write, replaced only when complete; its extension picks the format (.wav .flac .ogg "
                       ".opus), - writes WAV to standard output (default: IMAGE's name with .wav; " +
                           std::string(RENDER_FILE_NAME) + " for the embedded song)");
    addSoundFileOptions(render, o->render);
    render->add_flag("--meters", o->render.meters,
                     "print peak and RMS of every channel and the master, and the clipped samples");
    render->add_option("--threads", o->render.threads, "threads that share the rendering (the same samples for any number)")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    o->seedOption = render->add_option(
        "--seed", o->seed, "seed the sample-and-hold LFOs for a reproducible render (otherwise each run differs)");
    commands.add(render, [o, &commands](std::ostream& log) {
        std::string error;
        std::string output = o->output;
        if (!*o->outputOption && !defaultOutputFor(o->path, output, error))
            return fail(log, error);
        if (!checkOutput(output, {o->path}, error))
            return fail(log, error);
        ImageFile file;
        if (!openImage(o->path, o->render.synthRate, commands, file, error))
            return fail(log, error);
        if (*o->seedOption)
            o->render.seed = o->seed;
        o->render.quiet = commands.quiet;
        return renderImage(file.bytes, output, o->render, log);
    });
}

}  // namespace tallisk
