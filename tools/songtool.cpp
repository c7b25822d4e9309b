// songtool: inspect song images and render them into WAV files from the command line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include "audio/DirectSoundRing.h"
using LiveRing = DirectSoundRing;
#else
#include "audio/RtAudioRing.h"
using LiveRing = RtAudioRing;
#endif
#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"
#include "data/EmbeddedSong.h"
#include "player/SongFacade.h"
#include "player/SongPlayer.h"
#include "player/StepTrace.h"
#include "synth/voice/NoiseSeed.h"
#include "synth/voice/RateConstants.h"
#include "tools/CompilerCommands.h"
#include "tools/ImageFile.h"
#include "tools/MixReport.h"
#include "tools/PatchBank.h"
#include "tools/NoteImage.h"

namespace {

constexpr uint32_t DEFAULT_RATE = 44100;
constexpr const char* DEFAULT_OUTPUT = "quelvaneBank2.wav";
constexpr double MAX_TAIL_SECONDS = 3600.0;
constexpr int BAR_WIDTH = 30;
constexpr double REDRAW_SECONDS = 0.1;

struct TempoInfo {
    uint32_t tick;
    uint32_t microsecondsPerQuarter;
    uint32_t numerator, denominator, signatureExtra;
};

std::vector<TempoInfo> tempoEvents(const SongImage& song)
{
    std::vector<TempoInfo> events;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < song.tempo.count; ++i) {
        tick += song.tempo.delta(i);
        events.push_back({tick, song.tempo.microsecondsPerQuarter(i), song.tempo.numerator(i),
                          song.tempo.denominator(i), song.tempo.signatureExtra(i)});
    }
    return events;
}

std::vector<std::string> speechTexts(const SongImage& song)
{
    return std::vector<std::string>(song.speechTexts, song.speechTexts + song.speechTextCount);
}

uint64_t lengthMs(uint64_t frames, uint32_t rate) { return frames * 1000 / rate; }

void printJson(const ImageFile& file, const SongPlayer& player, uint32_t rate)
{
    const SongImage& song = file.song;
    nlohmann::ordered_json out;
    out["timeDivision"] = song.timeDivision;
    out["endTick"] = song.endTick;
    out["tempoEvents"] = nlohmann::ordered_json::array();
    for (const TempoInfo& e : tempoEvents(song))
        out["tempoEvents"].push_back({{"tick", e.tick},
                                      {"microsecondsPerQuarter", e.microsecondsPerQuarter},
                                      {"numerator", e.numerator},
                                      {"denominator", e.denominator},
                                      {"signatureExtra", e.signatureExtra}});
    out["channels"] = nlohmann::ordered_json::array();
    for (const ChannelStreams& c : song.channels) {
        nlohmann::ordered_json controllers = nlohmann::ordered_json::array();
        for (const EventStream& s : c.controllers)
            controllers.push_back(s.count);
        out["channels"].push_back({{"notes", c.notes.count},
                                   {"programs", c.programs.count},
                                   {"bends", c.bends.count},
                                   {"controllers", controllers}});
    }
    out["globalSize"] = song.globalSize;
    out["patchMapSize"] = song.patchMapSize;
    out["patchCount"] = patchCount(song.patchMap, song.patchMapSize);
    out["speechSize"] = song.speechSize;
    out["speechTexts"] = speechTexts(song);
    out["sampleRate"] = rate;
    out["lengthFrames"] = file.load.lengthFrames;
    out["lengthMs"] = lengthMs(file.load.lengthFrames, rate);
    out["player"] = {{"lengthFrames", player.lengthFrames}, {"lengthMs", player.lengthMs}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void printText(const ImageFile& file, const SongPlayer& player, uint32_t rate)
{
    const SongImage& song = file.song;
    std::printf("timeDivision  %u ticks per quarter\n", song.timeDivision);
    std::printf("endTick       %u\n", song.endTick);
    std::printf("tempo events  %u\n", song.tempo.count);
    for (const TempoInfo& e : tempoEvents(song))
        std::printf("  tick %u: %u us per quarter (%.2f bpm), %u/%u, extra %u\n", e.tick, e.microsecondsPerQuarter,
                    e.microsecondsPerQuarter ? 60e6 / e.microsecondsPerQuarter : 0.0, e.numerator, e.denominator,
                    e.signatureExtra);
    std::printf("channel   notes programs  bends    cc1    cc2    cc3    cc4    cc5    cc6    cc7\n");
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const ChannelStreams& s = song.channels[c];
        std::printf("%7d %7u %8u %6u", c, s.notes.count, s.programs.count, s.bends.count);
        for (const EventStream& k : s.controllers)
            std::printf(" %6u", k.count);
        std::printf("\n");
    }
    std::printf("global block  %u bytes\n", song.globalSize);
    std::printf("patch map     %u bytes, %u patches\n", song.patchMapSize, patchCount(song.patchMap, song.patchMapSize));
    std::printf("speech block  %u bytes, %u texts\n", song.speechSize, song.speechTextCount);
    for (uint32_t i = 0; i < song.speechTextCount; ++i)
        std::printf("  %u: \"%s\"\n", i, song.speechTexts[i]);
    std::printf("length        %llu frames, %llu ms at %u Hz\n", (unsigned long long)file.load.lengthFrames,
                (unsigned long long)lengthMs(file.load.lengthFrames, rate), rate);
    std::printf("player length %u ms (whole seconds), %u frames\n", player.lengthMs, player.lengthFrames);
}

void printTrace(const ImageFile& file, uint32_t rate)
{
    for (const std::string& line : traceSong(file.song, rate))
        std::puts(line.c_str());
}

int fail(const std::string& message)
{
    std::cerr << "songtool: " << message << '\n';
    return 1;
}

std::string clockText(double seconds)
{
    const long whole = long(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The progress bar on a terminal's stderr, fed by the player's progress callback.
struct RenderProgress {
    using Clock = std::chrono::steady_clock;

    bool bar = false;
    bool drawn = false;
    uint32_t rate = 0;
    double totalFrames = 0;        // the song and its tail
    double framesPerFraction = 0;  // turns the reported fraction back into frames
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw;
    int lastPercent = -1;

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    void draw(double frames, bool always = false)
    {
        const double done = totalFrames > 0 ? std::min(frames / totalFrames, 1.0) : 1.0;
        const int percent = int(done * 100.0);
        const Clock::time_point now = Clock::now();
        if (!always && percent == lastPercent && std::chrono::duration<double>(now - lastDraw).count() < REDRAW_SECONDS)
            return;
        lastPercent = percent;
        lastDraw = now;
        const int filled = int(done * BAR_WIDTH);
        const double seconds = elapsed();
        std::string line = "\r[" + std::string(size_t(filled), '#') + std::string(size_t(BAR_WIDTH - filled), '.') + "]";
        char text[96];
        std::snprintf(text, sizeof text, " %3d%%  %s elapsed", percent, clockText(seconds).c_str());
        line += text;
        if (frames > 0 && seconds > 0) {
            std::snprintf(text, sizeof text, "  %.1fx real time", frames / rate / seconds);
            line += text;
        }
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        drawn = true;
    }

    // Ends the bar's line, at 100% when the work is done.
    void finish(bool done)
    {
        if (!drawn)
            return;
        if (done)
            draw(totalFrames, true);
        std::fputs("\n", stderr);
        drawn = false;
    }

    static void report(void* context, float fraction)
    {
        auto* self = static_cast<RenderProgress*>(context);
        self->draw(double(fraction) * self->framesPerFraction);
    }
};

int renderImage(const std::vector<uint8_t>& image, const std::string& output, uint32_t rate, bool floatSamples,
                double tailSeconds, bool quiet, bool meters)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(image.data(), rate, &error))
        return fail(error);
    auto report = std::make_unique<MixReport>();
    if (meters)
        report->attach(player->synth);

    FileRenderOptions options;
    options.format = floatSamples ? WavSampleFormat::Float32 : WavSampleFormat::Pcm16;
    options.tailFrames = uint32_t(std::lrint(tailSeconds * rate));
    RenderProgress progress;
    progress.bar = !quiet && ::isatty(STDERR_FILENO);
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
        return fail(error);

    const double seconds = progress.elapsed();
    const double frames = progress.totalFrames;
    std::fprintf(stderr, "%s: %.0f frames, %.3f s", output.c_str(), frames, frames / rate);
    if (options.tailFrames != 0)
        std::fprintf(stderr, " (%.3f s tail)", double(options.tailFrames) / rate);
    std::fprintf(stderr, ", %u Hz %s, rendered in %.2f s", rate, floatSamples ? "32-bit float" : "16-bit PCM", seconds);
    if (seconds > 0)
        std::fprintf(stderr, " (%.0fx real time)", frames / rate / seconds);
    std::fputs("\n", stderr);
    if (meters)
        report->print(stdout);
    return 0;
}

// Sings a phonetic text on one held note into a WAV file.
// Where the sound of `speak` and `note` comes from: a bank's program, or the built-in patch.
struct NoteSound {
    std::string bankPath;  // empty: the built-in patch
    int program = 0;
};

// Renders one held note (sung when `request.speechText` is set) into a WAV file.
int renderNote(NoteRequest request, const NoteSound& sound, const std::string& output, uint32_t rate)
{
    std::string error;
    if (!sound.bankPath.empty() && !readBankProgram(sound.bankPath, sound.program, request.patch, request.globals, error))
        return fail(error);
    std::vector<uint8_t> image;
    try {
        image = buildNoteImage(request);
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    SongImage song;
    LoadResult load = loadSongImage(image.data(), image.size(), rate, song);
    if (!load.ok)
        return fail("the note cannot be rendered: " + load.describe());
    return renderImage(image, output, rate, false, 1.0, true, false);
}

// Live playback through the sound output, with one status line, until the song's end or a signal.
struct PlayOptions {
    int32_t fromMs = 0;
    std::string api;     // empty: the first of pulse, alsa, jack that opens; "virtual": silent, by the clock
    std::string device;  // empty: the default output
};

constexpr int32_t STOP_FADE_MS = 250;
// As often as the window looks for the song's end.
constexpr auto END_POLL = std::chrono::milliseconds(15);
// A stopped player's last sound still has the ring and the device's buffers to play through.
constexpr auto PLAY_OUT = std::chrono::milliseconds(500);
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

int playImage(const std::vector<uint8_t>& image, const std::string& name, const PlayOptions& options)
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
            return fail("--device: DirectSound plays through the system's default device only");
        auto ring = std::make_unique<LiveRing>();
#else
        auto ring = std::make_unique<LiveRing>(options.api, options.device);
#endif
        live = ring.get();
        device = std::move(ring);
    }
    auto stream = std::make_unique<SoundStream>(*device);
    if (!songOpen(image.data(), DEFAULT_RATE, *stream)) {
        songClose();
        return fail("no sound output, nothing played");  // the device has told why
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
    const double lengthSeconds = double(player.lengthFrames) / DEFAULT_RATE;
    const double fromSeconds = options.fromMs / 1000.0;
    stream->setVolume(1.0f);
    // The stream offset of the song's first frame: everything produced so far, taken with
    // no fill between the play and the count.
    stream->lock();
    songPlay(options.fromMs);
    const uint32_t songStart = uint32_t(stream->bytesWritten) + RING_BYTES;
    stream->unlock();

    const bool terminal = ::isatty(STDERR_FILENO);
    std::fprintf(stderr, "playing %s (%s) through %s\n", name.c_str(), minutesText(lengthSeconds).c_str(),
                 live != nullptr ? (live->apiName() + " \"" + live->deviceName() + "\"").c_str() : "the virtual device");
    const Clock::time_point started = Clock::now();
    const double cpuStarted = processCpuSeconds();
    Clock::time_point lastStatus{};
    double heard = fromSeconds;
    auto status = [&](bool always) {
        const int32_t played = int32_t(uint32_t(stream->playPosition()) - songStart);
        heard = fromSeconds + std::max<int32_t>(played, 0) / double(RING_FRAME_BYTES * RING_RATE);
        const Clock::time_point now = Clock::now();
        if (!terminal || (!always && now - lastStatus < std::chrono::duration<double>(REDRAW_SECONDS)))
            return;
        lastStatus = now;
        float left = 0.0f, right = 0.0f;
        stream->lock();
        player.synth.getMainLevels(&left, &right);
        const int32_t meterMode = player.synth.meterMode;
        stream->unlock();
        std::fprintf(stderr, "\r%s / %s   master %s %s dBFS%s", minutesText(std::min(heard, lengthSeconds)).c_str(),
                     minutesText(lengthSeconds).c_str(), levelText(left, meterMode).c_str(),
                     levelText(right, meterMode).c_str(),
                     live != nullptr && live->isLost() ? "   device lost, waiting for it" : "                  ");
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
        std::fputs("\n", stderr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = processCpuSeconds() - cpuStarted;
    songClose();
    std::fprintf(stderr, "played %s of %s in %.1f s; CPU %.2f s user+system, %.4f s per second\n",
                 minutesText(std::min(heard, lengthSeconds)).c_str(), minutesText(lengthSeconds).c_str(), seconds, cpu,
                 seconds > 0 ? cpu / seconds : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Inspect song images and render them into WAV files."};
    app.set_version_flag("--version", "songtool " SONG_VERSION);
    app.require_subcommand(1);

    std::string path;
    uint32_t rate = DEFAULT_RATE;
    bool json = false;

    CLI::App* info = app.add_subcommand("info", "Print a song image's header, streams, blocks and length.");
    info->add_option("IMAGE", path, "song image file (default: the embedded song)");
    info->add_flag("--json", json, "print one JSON object");
    info->add_option("--rate", rate, "sample rate for the length, in Hz")->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));

    CLI::App* trace = app.add_subcommand("trace", "Print every sequencer step: tick, frames to the next step, MIDI bytes.");
    trace->add_option("IMAGE", path, "song image file (default: the embedded song)");
    trace->add_option("--rate", rate, "sample rate in Hz")->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));

    std::string output = DEFAULT_OUTPUT;
    bool floatSamples = false;
    double tailSeconds = 0;
    bool quiet = false;
    CLI::App* render = app.add_subcommand("render", "Render a song image into a stereo WAV file.");
    render->add_option("IMAGE", path, "song image file (default: the embedded song)");
    render->add_option("-o,--output", output, "WAV file to write (replaced only when complete)")->capture_default_str();
    render->add_option("--rate", rate, "sample rate in Hz")->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)))->capture_default_str();
    render->add_flag("--float", floatSamples, "32-bit float samples, unclamped, instead of 16-bit PCM");
    render->add_option("--tail", tailSeconds, "seconds rendered after the last event, so that tails are not cut")
        ->check(CLI::Range(0.0, MAX_TAIL_SECONDS));
    render->add_flag("--quiet", quiet, "no progress bar, only the summary line");
    bool meters = false;
    render->add_flag("--meters", meters, "print peak and RMS of every channel and the master, and the clipped samples");
    uint32_t seed = 0;
    CLI::Option* seedOption =
        render->add_option("--seed", seed, "seed the sample-and-hold LFOs for a reproducible render (otherwise each run differs)");

    std::string speechText;
    int speechNote = 57;
    double speechSeconds = 3.0;
    CLI::App* speakCommand =
        app.add_subcommand("speak", "Sing a phonetic text on one held note into a WAV file (see speech/TEXT-NOTATION.md).");
    speakCommand->add_option("TEXT", speechText, "phonetic text, e.g. \"hh eh l ow _\"")->required();
    speakCommand->add_option("-o,--output", output, "WAV file to write")->capture_default_str();
    speakCommand->add_option("--note", speechNote, "MIDI note to sing on")->check(CLI::Range(0, 127))->capture_default_str();
    speakCommand->add_option("--seconds", speechSeconds, "how long the note is held")
        ->check(CLI::Range(0.01, 600.0))
        ->capture_default_str();
    speakCommand->add_option("--rate", rate, "sample rate in Hz")->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));

    PlayOptions playOptions;
    CLI::App* play = app.add_subcommand("play", "Play a song image live through the sound server, with a status line.");
    play->add_option("IMAGE", path, "song image file (default: the embedded song)");
    play->add_option("--from", playOptions.fromMs, "start time in milliseconds")->check(CLI::NonNegativeNumber);
#if defined(_WIN32)
    play->add_option("--api", playOptions.api, "sound interface (default: dsound, DirectSound's default device; "
                                               "virtual plays silently in real time)")
        ->check(CLI::IsMember({"dsound", "virtual"}));
#else
    play->add_option("--api", playOptions.api, "sound interface (default: the first of pulse, alsa, jack that opens; "
                                               "virtual plays silently in real time)")
        ->check(CLI::IsMember({"pulse", "alsa", "jack", "virtual"}));
#endif
    play->add_option("--device", playOptions.device, "output device name, or a part of it (default: the default output)");

    CompilerCommands compiler;
    compiler.defaultImage = embeddedSongImage();
    compiler.defaultImageSize = embeddedSongSize();
    compiler.defaultImageName = "the embedded song";
    addCompilerCommands(app, compiler);

    NoteSound sound;
    speakCommand->add_option("--patches", sound.bankPath, "sing with a program of this patch bank instead");
    speakCommand->add_option("--program", sound.program, "the bank's program")->check(CLI::Range(0, 127));

    // A listening aid: one note of one patch, to hear a sound (or a single unit) on its own.
    int noteNumber = 60, noteVelocity = 110;
    double noteSeconds = 2.0;
    CLI::App* noteCommand = app.add_subcommand("note", "Render one held note of a patch into a WAV file.");
    noteCommand->add_option("--patches", sound.bankPath, "patch bank (default: the built-in init patch)");
    noteCommand->add_option("--program", sound.program, "the bank's program")->check(CLI::Range(0, 127));
    noteCommand->add_option("--note", noteNumber, "MIDI note")->check(CLI::Range(0, 127))->capture_default_str();
    noteCommand->add_option("--velocity", noteVelocity, "velocity")->check(CLI::Range(1, 127))->capture_default_str();
    noteCommand->add_option("--seconds", noteSeconds, "how long the key is held")
        ->check(CLI::Range(0.01, 600.0))
        ->capture_default_str();
    noteCommand->add_option("-o,--output", output, "WAV file to write")->capture_default_str();
    noteCommand->add_option("--rate", rate, "sample rate in Hz")->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));

    CLI11_PARSE(app, argc, argv);
    if (compiler.selected())
        return compiler.run(std::cerr);
    if (*speakCommand) {
        NoteRequest request;
        request.patch = defaultSpeechPatch();
        request.globals = defaultNoteGlobals();
        request.note = uint8_t(speechNote);
        request.seconds = speechSeconds;
        request.speechText = speechText;
        return renderNote(request, sound, output, rate);
    }
    if (*noteCommand) {
        NoteRequest request;
        request.patch = initPatch();
        request.globals = initGlobals();
        request.note = uint8_t(noteNumber);
        request.velocity = uint8_t(noteVelocity);
        request.seconds = noteSeconds;
        return renderNote(request, sound, output, rate);
    }

    // Without an IMAGE every command takes the embedded song, checked like any file.
    ImageFile file;
    std::string error;
    const bool opened = path.empty() ? file.adopt(embeddedSongImage(), embeddedSongSize(), "the embedded song", rate, error)
                                     : file.open(path, rate, error);
    if (!opened)
        return fail(error);
    if (*play)
        return playImage(file.bytes, path.empty() ? "the embedded song" : path, playOptions);
    if (*render) {
        if (*seedOption)
            setSampleHoldSeed(seed);
        return renderImage(file.bytes, output, rate, floatSamples, tailSeconds, quiet, meters);
    }
    if (*info) {
        auto player = std::make_unique<SongPlayer>();
        if (!player->open(file.bytes.data(), rate, &error))
            return fail(error);
        if (json)
            printJson(file, *player, rate);
        else
            printText(file, *player, rate);
    } else if (*trace) {
        printTrace(file, rate);
    }
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}
