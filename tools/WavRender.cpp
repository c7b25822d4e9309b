// Renders an image, or one held note, into a WAV file with a summary line on stderr.
#include "tools/WavRender.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "player/SongLoader.h"
#include "player/SongPlayer.h"
#include "tools/CommandSet.h"
#include "tools/MixReport.h"
#include "tools/PatchBank.h"
#include "tools/RenderProgress.h"

int renderImage(const std::vector<uint8_t>& image, const std::string& output, const WavRenderOptions& render,
                std::ostream& log)
{
    const uint32_t rate = render.rate;
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(image.data(), rate, &error))
        return fail(log, error);
    auto report = std::make_unique<MixReport>();
    if (render.meters)
        report->attach(player->synth);

    FileRenderOptions options;
    options.format = render.floatSamples ? WavSampleFormat::Float32 : WavSampleFormat::Pcm16;
    options.tailFrames = uint32_t(std::lrint(render.tailSeconds * rate));
    uint64_t fullScale = 0;
    options.fullScaleSamples = &fullScale;
    RenderProgress progress;
    progress.bar = !render.quiet && ::isatty(STDERR_FILENO);
    progress.rate = rate;
    progress.totalFrames = double(player->lengthFrames) + options.tailFrames;
    // The fraction is measured against the length in whole seconds, or against the frames
    // of a song shorter than a second.
    progress.framesPerFraction = player->lengthMs != 0 ? double(player->lengthMs) * rate / 1000.0
                                                       : double(std::max<uint32_t>(player->lengthFrames, 1));
    if (progress.bar) {
        options.progress = RenderProgress::report;
        options.progressContext = &progress;
    }
#if defined(SIGXFSZ)
    // A file-size limit must come back as a failed write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const bool ok = player->renderToFile(output.c_str(), options, &error);
    progress.finish(ok);
    if (!ok)
        return fail(log, error);

    const double seconds = progress.elapsed();
    const double frames = progress.totalFrames;
    std::fprintf(stderr, "%s: %.0f frames, %.3f s", output.c_str(), frames, frames / rate);
    if (options.tailFrames != 0)
        std::fprintf(stderr, " (%.3f s tail)", double(options.tailFrames) / rate);
    std::fprintf(stderr, ", %u Hz %s, rendered in %.2f s", rate, render.floatSamples ? "32-bit float" : "16-bit PCM",
                 seconds);
    if (seconds > 0)
        std::fprintf(stderr, " (%.0fx real time)", frames / rate / seconds);
    std::fputs("\n", stderr);
    if (render.meters)
        report->print(stdout);
    if (fullScale != 0)
        warn(log, std::to_string(fullScale) + " samples reach full scale" +
                      (render.floatSamples ? " (a 16-bit file would clamp them)" : " and are clamped"));
    return 0;
}

int renderNote(NoteRequest request, const NoteSound& sound, const std::string& output, uint32_t rate,
               std::ostream& log)
{
    std::string error;
    if (!sound.bankPath.empty() && !readBankProgram(sound.bankPath, sound.program, request.patch, request.globals, error))
        return fail(log, error);
    std::vector<uint8_t> image;
    try {
        image = buildNoteImage(request);
    } catch (const std::invalid_argument& e) {
        return fail(log, e.what());
    }
    SongImage song;
    LoadResult load = loadSongImage(image.data(), image.size(), rate, song);
    if (!load.ok)
        return fail(log, "the note cannot be rendered: " + load.describe());
    WavRenderOptions options;
    options.rate = rate;
    options.tailSeconds = 1.0;
    options.quiet = true;
    return renderImage(image, output, options, log);
}
