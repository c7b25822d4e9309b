// Renders an image, or one held note, into a sound file with a summary line on stderr.
#include "tools/WavRender.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/PatchBank.h"
#include "dsp/NoiseSeed.h"
#include "dsp/RateConstants.h"
#include "player/RateConverter.h"
#include "player/SongLoader.h"
#include "player/SongPlayer.h"
#include "synth/FrameWorkers.h"
#include "tools/CommandSet.h"
#include "tools/MixReport.h"
#include "tools/RenderProgress.h"

namespace tallisk {

namespace {

constexpr double MAX_TAIL_SECONDS = 3600.0;

// What follows the last event: a fixed number of frames, or frames until the sound has died.
struct TailRule {
    bool automatic = false;
    uint64_t frames = 0;  // fixed: all of them; automatic: at most these
    uint64_t quietFrames = 0;
    float threshold = 0;
};

bool parseTail(const std::string& text, uint32_t rate, TailRule& rule, std::string& error)
{
    if (text == "auto") {
        rule.automatic = true;
        rule.frames = uint64_t(MAX_AUTO_TAIL_SECONDS * rate);
        rule.quietFrames = uint64_t(AUTO_TAIL_QUIET_SECONDS * rate);
        rule.threshold = float(std::pow(10.0, AUTO_TAIL_DBFS / 20.0));
        return true;
    }
    size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !(seconds >= 0 && seconds <= MAX_TAIL_SECONDS)) {
        error = "--tail takes auto or seconds from 0 to " + std::to_string(int(MAX_TAIL_SECONDS)) + ", not \"" +
                text + "\"";
        return false;
    }
    rule.frames = uint64_t(std::llround(seconds * rate));
    return true;
}

// Frames at the file's rate for `frames` at the synthesizer's.
uint64_t convertedFrames(uint64_t frames, uint32_t from, uint32_t to)
{
    return (frames * to + from / 2) / from;
}

// A pipe, a device or standard output: the header must announce the length it cannot patch.
bool announcesLength(const std::string& path)
{
    if (path == "-")
        return true;
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The synthesizer's frames on their way into the file: converted to the file's rate and
// cut or padded to exactly the frames the length gives, whatever the filter's edges add.
class FileOutput {
public:
    bool open(const std::string& path, uint32_t synthRate, uint32_t rate, const SoundFileFormat& format,
              uint32_t maxFrames, uint64_t totalFrames, std::string& error)
    {
        synthRate_ = synthRate;
        rate_ = rate;
        if (rate != synthRate) {
            if (!converter_.open(synthRate, rate, maxFrames, error))
                return false;
            capacity_ = uint32_t(uint64_t(maxFrames) * rate / synthRate) + 1024;
            converted_.reset(new float[2 * size_t(capacity_)]);
        }
        if (!writer_.create(path, rate, format, std::max(capacity_, maxFrames), convertedFrames(totalFrames, synthRate, rate))) {
            error = writer_.error();
            return false;
        }
        return true;
    }

    bool push(const float* frames, uint32_t count)
    {
        if (rate_ == synthRate_)
            return emit(frames, count);
        while (count > 0) {
            const RateConverter::Result r = converter_.process(frames, count, converted_.get(), capacity_);
            if (!emit(converted_.get(), r.written))
                return false;
            frames += 2 * size_t(r.consumed);
            count -= r.consumed;
        }
        return true;
    }

    // `inputFrames`: all the synthesizer's frames that were pushed.
    bool finish(uint64_t inputFrames, std::string& error)
    {
        target_ = convertedFrames(inputFrames, synthRate_, rate_);
        if (rate_ != synthRate_)
            for (uint32_t n; (n = converter_.flush(converted_.get(), capacity_)) > 0;)
                if (!emit(converted_.get(), n))
                    return failed(error);
        const float silence[2 * 256] = {};
        while (written_ < target_)
            if (!emit(silence, uint32_t(std::min<uint64_t>(256, target_ - written_))))
                return failed(error);
        if (!writer_.finish())
            return failed(error);
        return true;
    }

    const std::string& error() const { return writer_.error(); }
    uint64_t written() const { return written_; }
    // Samples written at or beyond full scale.
    uint64_t fullScale() const { return fullScale_; }
    uint32_t rate() const { return rate_; }

private:
    bool emit(const float* frames, uint32_t count)
    {
        if (target_ != 0)
            count = uint32_t(std::min<uint64_t>(count, target_ - written_));
        if (count == 0)
            return true;
        for (uint32_t i = 0; i < 2 * count; ++i)
            fullScale_ += !(std::fabs(frames[i]) < 1.0f);
        written_ += count;
        return writer_.write(frames, count);
    }
    bool failed(std::string& error)
    {
        error = writer_.error();
        return false;
    }

    SoundFileWriter writer_;
    RateConverter converter_;
    std::unique_ptr<float[]> converted_;
    uint32_t capacity_ = 0;
    uint32_t synthRate_ = 0, rate_ = 0;
    uint64_t written_ = 0;
    uint64_t fullScale_ = 0;
    uint64_t target_ = 0;  // 0 until the length is known: then nothing beyond it is written
};

// Plays the song from its start through `sink` in pieces of at most `chunk` frames, then its
// tail; returns false when the sink fails. `tailFrames` tells how long the tail became.
template <class Sink>
bool renderSong(SongPlayer& player, uint32_t chunk, const TailRule& tail, Sink&& sink, uint64_t& tailFrames)
{
    std::unique_ptr<float[]> block(new float[2 * size_t(chunk)]);
    player.play(0);
    for (uint64_t left = player.wholeLengthFrames; left > 0;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(left, chunk));
        player.render(block.get(), k, 0);
        if (!sink(block.get(), k))
            return false;
        left -= k;
    }
    if (!tail.automatic) {
        for (uint64_t left = tail.frames; left > 0;) {
            const uint32_t k = uint32_t(std::min<uint64_t>(left, chunk));
            player.render(block.get(), k, 0);
            if (!sink(block.get(), k))
                return false;
            left -= k;
        }
        tailFrames = tail.frames;
        return true;
    }
    // Held back until it is known where the sound has died: cut after its last loud frame.
    std::vector<float> held;
    uint64_t made = 0, loudEnd = 0;
    while (made < tail.frames && made - loudEnd < tail.quietFrames) {
        const uint32_t k = uint32_t(std::min<uint64_t>(tail.frames - made, chunk));
        held.resize(2 * size_t(made + k));
        float* out = held.data() + 2 * made;
        player.render(out, k, 0);
        for (uint32_t i = 0; i < 2 * k; ++i)
            if (!(std::fabs(out[i]) < tail.threshold))
                loudEnd = made + i / 2 + 1;
        made += k;
    }
    tailFrames = loudEnd;
    for (uint64_t done = 0; done < loudEnd;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(loudEnd - done, chunk));
        if (!sink(held.data() + 2 * done, k))
            return false;
        done += k;
    }
    return true;
}

} // namespace

void addSoundFileOptions(CLI::App* command, WavRenderOptions& options)
{
    command
        ->add_option("--rate", options.rate,
                     "sample rate of the file in Hz, converted from the synthesizer's (default: the synthesizer's; "
                     "48000 for .opus)")
        ->check(CLI::Range(MIN_OUTPUT_RATE, MAX_OUTPUT_RATE));
    command
        ->add_option("--synth-rate", options.synthRate,
                     "run the synthesizer itself at this rate; the song is mixed at 44100, other rates change its sound")
        ->check(CLI::Range(MIN_OUTPUT_RATE, uint32_t(MAX_SAMPLE_RATE)))
        ->check(CLI::Validator(
            [](std::string& text) {
                // The song's tempo counts the rate in hundreds of samples a second.
                const unsigned long rate = std::strtoul(text.c_str(), nullptr, 10);
                return rate % 100 == 0 ? std::string()
                                       : text + " Hz is not a multiple of 100 Hz, the step the song's tempo can follow";
            },
            ""))
        ->capture_default_str();
    command->add_option("--bits", options.format.bits, "16 or 24 bits per sample, for .wav and .flac")
        ->check(CLI::IsMember({16u, 24u}))
        ->each([&options](const std::string&) { options.bitsGiven = true; });
    command->add_flag("--float", options.format.floatSamples, "32-bit float WAV samples, unclamped");
    command
        ->add_option("--tail", options.tail,
                     "after the last event: auto renders on until the sound stays below -96 dBFS (at most 30 s), "
                     "or give seconds")
        ->capture_default_str();
}

int renderImage(const std::vector<uint8_t>& image, const std::string& output, const WavRenderOptions& render,
                std::ostream& log)
{
    std::string error;
    SoundFileFormat format = render.format;
    if (!soundFileTypeOf(output, format.type, error))
        return fail(log, error);
    const uint32_t synthRate = render.synthRate;
    const uint32_t rate = render.rate != 0 ? render.rate : format.type == SoundFileType::Opus ? 48000 : synthRate;
    const std::string formatError = soundFileFormatError(format, rate, render.bitsGiven);
    if (!formatError.empty())
        return fail(log, output + ": " + formatError);
    TailRule tail;
    if (!parseTail(render.tail, synthRate, tail, error))
        return fail(log, error);
    if (synthRate != DEFAULT_SAMPLE_RATE)
        warn(log, "the synthesizer runs at " + std::to_string(synthRate) +
                      " Hz: its filters, effects and levels differ from the song as mixed at 44100 Hz");

    auto player = std::make_unique<SongPlayer>();
    if (!player->open(image.data(), synthRate, error))
        return fail(log, error);
    // An eighth of a second per piece, as the window's render writes it.
    const uint32_t chunk = std::max<uint32_t>(synthRate / 8, 1);
    // Started before the first frame and joined after the last, never inside the render.
    std::unique_ptr<FrameWorkers> workers;
    if (render.threads > 1) {
        workers = std::make_unique<FrameWorkers>(render.threads);
        player->synth.setWorkers(workers.get());
    }
    struct Unhook {
        Synth& synth;
        ~Unhook() { synth.setWorkers(nullptr); }
    } unhook{player->synth};

    // A header that cannot be patched needs the automatic tail's length before it is written:
    // a first pass finds it, with the sample-and-hold LFOs seeded alike in both passes.
    RenderProgress progress;  // its clock counts both passes
    std::optional<uint32_t> seed = render.seed;
    const bool twoPasses = tail.automatic && announcesLength(output);
    if (twoPasses && !seed)
        seed = std::random_device{}();
    uint64_t tailFrames = tail.frames;
    if (twoPasses && format.type == SoundFileType::Wav) {
        // The song alone may already be too long for a WAV's sizes: say so before a first pass
        // renders all of it.
        const WavSampleFormat wav = format.floatSamples ? WavSampleFormat::Float32
                                    : format.bits == 24 ? WavSampleFormat::Pcm24
                                                        : WavSampleFormat::Pcm16;
        const std::string tooLong = wavLengthError(wav, player->wholeLengthFrames * rate / synthRate);
        if (!tooLong.empty())
            return fail(log, output + ": " + tooLong + "; RF64, which holds it, needs a file that can be sought, "
                             "not a pipe or a device");
    }
    if (twoPasses) {
        setSampleHoldSeed(seed);
        renderSong(*player, chunk, tail, [](const float*, uint32_t) { return true; }, tailFrames);
        tail.automatic = false;
        tail.frames = tailFrames;
    }

    // Attached after a first pass, which must not count.
    auto report = std::make_unique<MixReport>();
    if (render.meters)
        report->attach(player->synth);
    FileOutput file;
    const uint64_t songFrames = player->wholeLengthFrames;
    if (!file.open(output, synthRate, rate, format, chunk, songFrames + tail.frames, error))
        return fail(log, error);
    progress.bar = !render.quiet && ::isatty(STDERR_FILENO);
    progress.rate = synthRate;
    progress.totalFrames = double(songFrames) + (tail.automatic ? 0 : double(tail.frames));
    double framesDone = 0;
    // A file-size limit must come back as a failed write, not end the program.
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (seed)
        setSampleHoldSeed(seed);
    const uint64_t nonFiniteBefore = player->synth.nonFiniteFrames();
    bool ok = renderSong(
        *player, chunk, tail,
        [&](const float* frames, uint32_t count) {
            framesDone += count;
            if (progress.bar)
                progress.draw(framesDone);
            return file.push(frames, count);
        },
        tailFrames);
    if (!ok)
        error = file.error();
    ok = ok && file.finish(songFrames + tailFrames, error);
    progress.finish();
    if (!ok)
        return fail(log, error);

    if (!render.quiet) {
        const double seconds = progress.elapsed();
        const double frames = double(file.written());
        std::fprintf(stderr, "%s: %.0f frames, %.3f s", output == "-" ? "standard output" : output.c_str(), frames,
                     frames / rate);
        if (tailFrames != 0)
            std::fprintf(stderr, " (%.3f s tail)", double(tailFrames) / synthRate);
        std::fprintf(stderr, ", %u Hz %s", rate, soundFileFormatName(format).c_str());
        if (rate != synthRate)
            std::fprintf(stderr, " from the synthesizer's %u Hz", synthRate);
        std::fprintf(stderr, ", rendered in %.2f s", seconds);
        if (seconds > 0)
            std::fprintf(stderr, " (%.0fx real time)", frames / rate / seconds);
        std::fputs("\n", stderr);
    }
    // Standard output may already carry the sound.
    if (render.meters)
        report->print(output == "-" ? stderr : stdout);
    const uint64_t nonFinite = player->synth.nonFiniteFrames() - nonFiniteBefore;
    if (nonFinite != 0)
        warn(log, std::to_string(nonFinite) + " frames of " + std::to_string(rateConstants.frameLength) +
                      " samples were not finite and are silent; the units that made them were reset");
    if (file.fullScale() != 0)
        warn(log, std::to_string(file.fullScale()) + " samples reach full scale" +
                      (format.floatSamples ? " (a 16-bit file would clamp them)" : " and are clamped"));
    return 0;
}

int renderNote(NoteRequest request, const NoteSound& sound, const std::string& output, WavRenderOptions options,
               std::ostream& log)
{
    std::string error;
    if (!checkOutput(output, {sound.bankPath}, error))
        return fail(log, error);
    if (!sound.bankPath.empty() && !readBankProgram(sound.bankPath, sound.program, request.patch, request.globals, error))
        return fail(log, error);
    std::vector<uint8_t> image;
    if (!buildNoteImage(request, image, error))
        return fail(log, error);
    SongImage song;
    LoadResult load = loadSongImage(image.data(), image.size(), options.synthRate, song);
    if (!load.ok)
        return fail(log, "the note cannot be rendered: " + load.describe());
    return renderImage(image, output, options, log);
}

}  // namespace tallisk
