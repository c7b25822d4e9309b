// songtool render: an image into a stereo WAV file.
#include <memory>

#include "dsp/NoiseSeed.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"
#include "tools/WavRender.h"

namespace {

constexpr double MAX_TAIL_SECONDS = 3600.0;

struct RenderCommandOptions {
    std::string path;
    std::string output = DEFAULT_WAV_OUTPUT;
    WavRenderOptions render;
    uint32_t seed = 0;
    CLI::Option* seedOption = nullptr;
};

} // namespace

void addRenderCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<RenderCommandOptions>();
    o->render.rate = DEFAULT_RATE;
    CLI::App* render = app.add_subcommand("render", "Render a song image into a stereo WAV file.");
    addImageArgument(render, o->path, commands);
    render->add_option("-o,--output", o->output, "WAV file to write (replaced only when complete)")->capture_default_str();
    addRateOption(render, o->render.rate, "sample rate in Hz")->capture_default_str();
    render->add_flag("--float", o->render.floatSamples, "32-bit float samples, unclamped, instead of 16-bit PCM");
    render->add_option("--tail", o->render.tailSeconds, "seconds rendered after the last event, so that tails are not cut")
        ->check(CLI::Range(0.0, MAX_TAIL_SECONDS));
    render->add_flag("--quiet", o->render.quiet, "no progress bar, only the summary line");
    render->add_flag("--meters", o->render.meters,
                     "print peak and RMS of every channel and the master, and the clipped samples");
    o->seedOption = render->add_option(
        "--seed", o->seed, "seed the sample-and-hold LFOs for a reproducible render (otherwise each run differs)");
    commands.add(render, [o, &commands](std::ostream& log) {
        ImageFile file;
        std::string error;
        if (!openImage(o->path, o->render.rate, commands, file, error))
            return fail(log, error);
        if (*o->seedOption)
            setSampleHoldSeed(o->seed);
        return renderImage(file.bytes, o->output, o->render, log);
    });
}
