// songtool play: an image played live through the sound output, with one status line, until
// the song's end or a signal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace tallisk {

#if defined(_WIN32)
}  // namespace tallisk
#include "audio/DirectSoundRing.h"
namespace tallisk {
using LiveRing = DirectSoundRing;
#else
}  // namespace tallisk
#include "audio/RtAudioRing.h"
namespace tallisk {
using LiveRing = RtAudioRing;
#endif
}  // namespace tallisk
#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"
#include "player/SongFacade.h"
#include "player/RateConverter.h"
#include "player/SongPlayer.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"
#include "tools/RenderProgress.h"
#include "tools/WavRender.h"
namespace tallisk {

namespace {

struct PlayOptions {
    std::string path;
    int32_t fromMs = 0;
    std::string api;     // empty: the first of pulse, alsa, jack that opens; "virtual": silent, by the clock
    std::string device;  // empty: the default output
    uint32_t rate = 0;   // of the device; 0: the one the server prefers
    bool quiet = false;
};

// The sound output at the device's rate: the player renders at its own rate, where the song
// is mixed, and the converter pulls the frames it needs from it inside the stream's fill.
class ConvertingOutput final : public SoundOutput {
public:
    // `deviceRate` tells the device's rate once the stream has opened it.
    ConvertingOutput(SoundStream& stream, uint32_t synthRate, std::function<uint32_t()> deviceRate)
        : stream_(stream), synthRate_(synthRate), deviceRate_(std::move(deviceRate))
    {
    }

    bool open(RenderCallback callback, void* context) override
    {
        callback_ = callback;
        context_ = context;
        // The worker's first fill waits until the converter is ready.
        stream_.lock();
        bool ok = stream_.open(&ConvertingOutput::render, this);
        if (ok) {
            rate_ = deviceRate_();
            ok = converter_.open(synthRate_, rate_, RING_FRAMES, error_, &ConvertingOutput::source, this);
        }
        stream_.unlock();
        if (!ok)
            stream_.close();
        return ok;
    }
    void lock() override { stream_.lock(); }
    void unlock() override { stream_.unlock(); }
    void close() override { stream_.close(); }

    // Output frame 0 is input frame 0 again, so that the song starts on the converter's grid as
    // a file render does; called under the lock.
    void restart() { converter_.reset(error_); }
    uint32_t rate() const { return rate_; }
    const std::string& error() const { return error_; }

private:
    static void render(void* self, float* buffer, uint32_t frames)
    {
        auto* output = static_cast<ConvertingOutput*>(self);
        if (!output->converter_.isOpen()) {
            std::fill(buffer, buffer + 2 * size_t(frames), 0.0f);
            return;
        }
        const uint32_t made = output->converter_.pull(buffer, frames);
        std::fill(buffer + 2 * size_t(made), buffer + 2 * size_t(frames), 0.0f);
    }
    static uint32_t source(void* self, float* out, uint32_t frames)
    {
        auto* output = static_cast<ConvertingOutput*>(self);
        output->callback_(output->context_, out, frames);
        return frames;
    }

    SoundStream& stream_;
    uint32_t synthRate_;
    std::function<uint32_t()> deviceRate_;
    uint32_t rate_ = DEFAULT_SAMPLE_RATE;
    RateConverter converter_;
    RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::string error_;
};

constexpr int32_t STOP_FADE_MS = 250;
// As often as the window looks for the song's end.
constexpr auto END_POLL = std::chrono::milliseconds(15);
// A stopped player's last sound still has the ring and the device's buffers to play through.
#if defined(_WIN32)
// DirectSound reports as played what it has mixed: the system mixer's buffer follows the ring.
constexpr auto PLAY_OUT = std::chrono::milliseconds(1000);
#else
constexpr auto PLAY_OUT = std::chrono::milliseconds(500);
#endif
// How long a fade may wait for a device that has gone away before the output is closed anyway.
constexpr auto FADE_GRACE = std::chrono::milliseconds(STOP_FADE_MS + 1000);

volatile std::sig_atomic_t stopSignals = 0;

void onStopSignal(int) { stopSignals = stopSignals + 1; }

double processCpuSeconds()
{
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    auto seconds = [](const FILETIME& t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7; };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
#endif
}

std::string minutesText(double seconds)
{
    const long tenths = std::lround(seconds * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// A meter's level in dBFS: the synthesizer's meters hold a decaying peak (mode 0, as play
// leaves them) or a block's mean square.
std::string levelText(float level, int32_t meterMode)
{
    if (!(level > 0.0f))
        return "  -inf";
    char text[16];
    std::snprintf(text, sizeof text, "%6.1f", (meterMode == 0 ? 20.0 : 10.0) * std::log10(double(level)));
    return text;
}

int playImage(const std::vector<uint8_t>& image, const std::string& name, const PlayOptions& options,
              std::ostream& log)
{
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<RingDevice> device;
    LiveRing* live = nullptr;
    if (options.api == "virtual") {
        auto ring = std::make_unique<VirtualRing>();
        ring->followClock();
        device = std::move(ring);
    } else {
#if defined(_WIN32)
        if (!options.device.empty())
            return fail(log, "--device: DirectSound plays through the system's default device only");
        if (options.rate != 0 && options.rate != DEFAULT_SAMPLE_RATE)
            return fail(log, "--rate: DirectSound plays at " + std::to_string(DEFAULT_SAMPLE_RATE) + " Hz only");
        auto ring = std::make_unique<LiveRing>();
#else
        auto ring = std::make_unique<LiveRing>(options.api, options.device, options.rate);
#endif
        live = ring.get();
        device = std::move(ring);
    }
    auto stream = std::make_unique<SoundStream>(*device);
    const uint32_t fixedRate = options.rate != 0 ? options.rate : DEFAULT_SAMPLE_RATE;
    auto output = std::make_unique<ConvertingOutput>(
        *stream, DEFAULT_SAMPLE_RATE, [live, fixedRate] { return live != nullptr ? live->rate() : fixedRate; });
    // songOpen starts the output with the player's callback, which the converter then pulls from.
    if (!songOpen(image.data(), DEFAULT_SAMPLE_RATE, *output)) {
        songClose();
        if (!output->error().empty())
            return fail(log, "sound output: " + output->error());
        return fail(log, "no sound output, nothing played");  // the device has told why
    }
#if defined(_WIN32)
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif

    SongPlayer& player = songPlayer();
    const double lengthSeconds = double(player.lengthFrames) / DEFAULT_SAMPLE_RATE;
    const double fromSeconds = options.fromMs / 1000.0;
    stream->setVolume(1.0f);
    // The stream offset of the song's first frame: everything produced so far, taken with
    // no fill between the play and the count.
    stream->lock();
    output->restart();
    songPlay(options.fromMs);
    const uint32_t songStart = uint32_t(stream->bytesWritten) + RING_BYTES;
    stream->unlock();

    const bool terminal = !options.quiet && ::isatty(STDERR_FILENO);
    const uint32_t deviceRate = output->rate();
    if (!options.quiet)
        std::fprintf(stderr, "playing %s (%s) through %s at %u Hz%s\n", name.c_str(),
                     minutesText(lengthSeconds).c_str(),
                     live != nullptr ? (live->apiName() + " \"" + live->deviceName() + "\"").c_str()
                                     : "the virtual device",
                     deviceRate, deviceRate != DEFAULT_SAMPLE_RATE ? " (converted from 44100 Hz)" : "");
    const Clock::time_point started = Clock::now();
    const double cpuStarted = processCpuSeconds();
    Clock::time_point lastStatus{};
    double heard = fromSeconds;
    auto status = [&](bool always) {
        const int32_t played = int32_t(uint32_t(stream->playPosition()) - songStart);
        heard = fromSeconds + std::max<int32_t>(played, 0) / double(RING_FRAME_BYTES * deviceRate);
        const Clock::time_point now = Clock::now();
        if (!terminal || (!always && now - lastStatus < std::chrono::duration<double>(REDRAW_SECONDS)))
            return;
        lastStatus = now;
        float left = 0.0f, right = 0.0f;
        stream->lock();
        player.synth.getMainLevels(&left, &right);
        const int32_t meterMode = player.synth.getMeterMode();
        stream->unlock();
        std::fprintf(stderr, "\r%s / %s   master %s %s dBFS%s\033[K", minutesText(std::min(heard, lengthSeconds)).c_str(),
                     minutesText(lengthSeconds).c_str(), levelText(left, meterMode).c_str(),
                     levelText(right, meterMode).c_str(),
                     live != nullptr && live->isLost() ? "   device lost, waiting for it" : "");
        std::fflush(stderr);
    };

    // The song's end or a fade's, whichever comes first; a second signal closes at once.
    int signalsSeen = 0;
    bool fading = false;
    Clock::time_point fadeDeadline{};
    while (songIsPlaying() && signalsSeen < 2) {
        if (stopSignals > signalsSeen) {
            signalsSeen = stopSignals;
            if (!fading) {
                songStop(STOP_FADE_MS);
                fading = true;
                fadeDeadline = Clock::now() + FADE_GRACE;
            }
        }
        if (fading && Clock::now() > fadeDeadline)
            break;
        status(false);
        std::this_thread::sleep_for(END_POLL);
    }
    // At the song's end the window stops the player, cutting the tails; so does this.
    songStop(0);
    for (const Clock::time_point end = Clock::now() + PLAY_OUT; Clock::now() < end && stopSignals < 2;) {
        status(false);
        std::this_thread::sleep_for(END_POLL);
    }
    status(true);
    if (terminal)
        std::fputs("\r\033[K", stderr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = processCpuSeconds() - cpuStarted;
    songClose();
    if (!options.quiet)
        std::fprintf(stderr, "played %s of %s in %.1f s; CPU %.2f s user+system, %.4f s per second\n",
                 minutesText(std::min(heard, lengthSeconds)).c_str(), minutesText(lengthSeconds).c_str(), seconds, cpu,
                 seconds > 0 ? cpu / seconds : 0.0);
    return 0;
}

} // namespace

void addPlayCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<PlayOptions>();
    CLI::App* play = app.add_subcommand("play", "Play a song image live through the sound server, with a status line.");
    addImageArgument(play, o->path, commands);
    play->add_option("--from", o->fromMs, "start time in milliseconds")->check(CLI::Range(0, INT32_MAX));
#if defined(_WIN32)
    play->add_option("--api", o->api, "sound interface (default: dsound, DirectSound's default device; "
                                      "virtual plays silently in real time)")
        ->check(CLI::IsMember({"dsound", "virtual"}));
#else
    play->add_option("--api", o->api, "sound interface (default: the first of pulse, alsa, jack that opens; "
                                      "virtual plays silently in real time)")
        ->check(CLI::IsMember({"pulse", "alsa", "jack", "virtual"}));
#endif
    play->add_option("--device", o->device, "output device name, or a part of it (default: the default output)");
    play->add_option("--rate", o->rate,
                     "open the device at this rate in Hz (default: the rate the sound server prefers); the song is "
                     "converted from 44100 Hz")
        ->check(CLI::Range(MIN_OUTPUT_RATE, MAX_OUTPUT_RATE));
    commands.add(play, [o, &commands](std::ostream& log) {
        ImageFile file;
        std::string error;
        if (!openImage(o->path, DEFAULT_SAMPLE_RATE, commands, file, error))
            return fail(log, error);
        o->quiet = commands.quiet;
        return playImage(file.bytes, imageName(o->path, commands), *o, log);
    });
}

}  // namespace tallisk
