// The live command's loop on the control thread: bank reloads, the take, the status line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "audio/DirectOutput.h"
#include "compiler/WholeFile.h"
#include "live/BankWatcher.h"
#include "live/LiveBank.h"
#include "live/LiveMidiInput.h"
#include "live/LiveSession.h"
#include "live/MidiRecorder.h"
#include "player/RateConverter.h"
#include "tools/Commands.h"
#include "tools/WavRender.h"

namespace tallisk {

namespace {

constexpr uint32_t DEFAULT_PERIOD = 256;
constexpr uint32_t MIN_PERIOD = 32;
constexpr uint32_t MAX_PERIOD = 8192;
// How long the converter is watched to learn how far ahead of its output it reads.
constexpr uint32_t READ_AHEAD_PROBE_SECONDS = 2;
constexpr auto CONTROL_INTERVAL = std::chrono::milliseconds(20);
constexpr int POLLS_PER_BANK_LOOK = 5;    // the bank file is looked at every 100 ms
constexpr int POLLS_PER_STATUS = 5;
const char* const CLIENT_NAME = "songtool";
// JACK wants a name of its own for each client, and the MIDI input is one apart from the sound.
const char* const MIDI_CLIENT_NAME = "songtool-midi";
const char* const PORT_NAME = "input";

struct LiveOptions {
    std::string bankPath;
    std::string midiPort;
    std::string midiApi;
    std::string api;
    std::string device;
    uint32_t period = DEFAULT_PERIOD;
    uint32_t rate = 0;  // of the device; 0: the one the server prefers
    std::string connect;
    std::string recordPath;
};

// The device at its own rate: the synthesizer plays at the rate its patches are made for,
// and the converter pulls its frames inside the device's callback.
class LiveConversion {
public:
    explicit LiveConversion(LiveSession& session) : session_(session) {}

    // Once the device's rate is known; until then the device plays silence.
    bool open(uint32_t deviceRate, std::string& error)
    {
        if (!converter_.open(DEFAULT_SAMPLE_RATE, deviceRate, SOURCE_PIECE_FRAMES, error, source, this))
            return false;
        ready_.store(true, std::memory_order_release);
        return true;
    }
    bool converting() const { return !converter_.passesThrough(); }
    static void renderPeriod(void* self, float* out, uint32_t frames)
    {
        auto* conversion = static_cast<LiveConversion*>(self);
        if (!conversion->ready_.load(std::memory_order_acquire)) {
            std::fill(out, out + 2 * size_t(frames), 0.0f);
            return;
        }
        if (!conversion->converting()) {
            LiveSession::renderPeriod(&conversion->session_, out, frames);
            return;
        }
        const uint32_t made = conversion->converter_.pull(out, frames);
        std::fill(out + 2 * size_t(made), out + 2 * size_t(frames), 0.0f);
    }
    // How far, in device frames, the converter reads ahead of what it gives: a message enters
    // the synthesizer's stream that much before it is heard. soxr's reach depends only on the
    // two rates, so a dry run over silence finds it.
    static uint32_t readAhead(uint32_t deviceRate)
    {
        if (deviceRate == DEFAULT_SAMPLE_RATE)
            return 0;
        const double reach =
            RateConverter::readAhead(DEFAULT_SAMPLE_RATE, deviceRate, SOURCE_PIECE_FRAMES, READ_AHEAD_PROBE_SECONDS);
        return reach < 0.0 ? 0 : uint32_t(std::ceil(reach / (double(DEFAULT_SAMPLE_RATE) / deviceRate)));
    }

private:
    static uint32_t source(void* self, float* out, uint32_t frames)
    {
        LiveSession::renderPeriod(&static_cast<LiveConversion*>(self)->session_, out, frames);
        return frames;
    }

    LiveSession& session_;
    RateConverter converter_;
    std::atomic<bool> ready_{false};
};

volatile std::sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

std::string levelText(float level)
{
    if (!(level > 0.0f))
        return " -inf";
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f", 20.0 * std::log10(double(level)));
    return text;
}

int runLive(const LiveOptions& o, std::ostream& log)
{
    std::string error;
    // The take's name must take a file: better said now than after the performance.
    if (!o.recordPath.empty() && !checkOutput(o.recordPath, {o.bankPath}, error))
        return fail(log, error);
    std::shared_ptr<const LiveBank> bank =
        o.bankPath.empty() ? defaultLiveBank() : readLiveBank(o.bankPath, error);
    if (bank == nullptr)
        return fail(log, error);

    silenceJackMessages();
    auto session = std::make_unique<LiveSession>(bank, DEFAULT_SAMPLE_RATE);
    session->setRecording(!o.recordPath.empty());
    auto conversion = std::make_unique<LiveConversion>(*session);
    DirectOutput output(o.api, o.device, o.period, CLIENT_NAME, o.rate, o.connect);
    if (!output.open(LiveConversion::renderPeriod, conversion.get(), error))
        return fail(log, "no sound output (" + error + ")");
    if (!o.connect.empty() && output.apiName() != "jack") {
        output.close();
        return fail(log, "--connect: only a JACK output is connected by name (this one is " + output.apiName() + ")");
    }
    if (!conversion->open(output.rate(), error)) {
        output.close();
        return fail(log, error);
    }
    const std::string midiApi = o.midiApi.empty() ? defaultMidiApi(output.apiName()) : o.midiApi;
    LiveMidiInput input;
    // On one JACK server, the sound's periods and the messages are counted in the same frames.
    const bool serverFrames = midiApi == "jack" && output.apiName() == "jack";
    if (!input.open(midiApi, MIDI_CLIENT_NAME, PORT_NAME, o.midiPort, serverFrames, *session, error)) {
        output.close();
        return fail(log, "no MIDI input through " + midiApi + ": " + error);
    }

    struct sigaction action{};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const uint32_t period = output.periodFrames();
    const uint32_t rate = output.rate();
    // A message waits at most a period, then for the next control frame, then for the converter.
    const double latencyMs = 1000.0 * period / rate + 1000.0 * session->frameLength() / DEFAULT_SAMPLE_RATE +
                             1000.0 * LiveConversion::readAhead(rate) / rate;
    std::fprintf(stderr, "live: playing %s through %s \"%s\" at %u Hz%s, MIDI in at %s (%s)\n", bank->name.c_str(),
                 output.apiName().c_str(), output.deviceName().c_str(), rate,
                 conversion->converting() ? " (converted from 44100 Hz)" : "", input.portName().c_str(),
                 midiApi.c_str());
    if (!output.connections().empty())
        std::fprintf(stderr, "live: sound out at %s:out_1 and out_2 -> %s\n", output.deviceName().c_str(),
                     output.connections().c_str());
    std::fprintf(stderr, "live: a message is heard at most %.1f ms after it arrives (a period of %u frames, "
                         "a control frame%s), and the device's own buffering\n",
                 latencyMs, period, conversion->converting() ? ", the converter" : "");
    if (!o.bankPath.empty())
        std::fprintf(stderr, "live: reloading %s whenever it is saved\n", o.bankPath.c_str());

    MidiRecorder take;
    BankWatcher watcher(o.bankPath);
    const bool terminal = ::isatty(STDERR_FILENO);
    bool outputLost = false;
    for (int poll = 0; stopRequested == 0; ++poll) {
        std::this_thread::sleep_for(CONTROL_INTERVAL);
        session->collectBanks();
        for (LiveMidi m; session->popHeard(m);)
            take.add(uint64_t(m.time), m.bytes, m.size);
        if (output.failed()) {
            outputLost = true;
            break;
        }
        if (!o.bankPath.empty() && poll % POLLS_PER_BANK_LOOK == 0 && watcher.poll()) {
            std::shared_ptr<LiveBank> fresh = readLiveBank(o.bankPath, error);
            if (terminal)
                std::fputs("\r\033[K", stderr);
            if (fresh == nullptr) {
                std::fprintf(stderr, "live: %s\nlive: the bank is refused; still playing the last good one\n",
                             error.c_str());
            } else {
                if (fresh->sameTexts(*bank))
                    fresh->textOwner = bank->textOwner != nullptr ? bank->textOwner : bank;
                bank = fresh;
                session->offerBank(bank);
                std::fprintf(stderr, "live: %s reloaded\n", o.bankPath.c_str());
            }
        }
        if (terminal && poll % POLLS_PER_STATUS == 0) {
            const LiveStatus s = session->status();
            std::fprintf(stderr, "\rnotes %3d   voices %2d/%d   master %s %s dBFS   latency %.1f ms\033[K", s.notes,
                         s.voices, MAX_VOICES, levelText(s.left).c_str(), levelText(s.right).c_str(), latencyMs);
            std::fflush(stderr);
        }
    }
    output.close();
    input.close();
    if (terminal)
        std::fputs("\r\033[K", stderr);
    const LiveStatus last = session->status();
    if (session->dropped() != 0)
        std::fprintf(stderr, "live: %u MIDI messages were lost to full queues\n", session->dropped());
    int status = 0;
    if (outputLost)
        status = fail(log, "the sound output went away");
    if (!o.recordPath.empty()) {
        for (LiveMidi m; session->popHeard(m);)
            take.add(uint64_t(m.time), m.bytes, m.size);
        if (take.empty()) {
            std::fprintf(stderr, "live: nothing was played, no take written\n");
        } else {
            const std::vector<uint8_t> bytes = writeMidiFile(take.finish(last.frames));
            if (!writeFileReplacing(o.recordPath, bytes.data(), bytes.size(), error))
                return fail(log, error);
            std::fprintf(stderr, "live: take written to %s\n", o.recordPath.c_str());
        }
    }
    std::fprintf(stderr, "live: played %.1f s\n", double(last.frames) / DEFAULT_SAMPLE_RATE);
    return status;
}

} // namespace

void addLiveCommand(CLI::App& app, CommandSet& commands)
{
    auto options = std::make_shared<LiveOptions>();
    CLI::App* live = app.add_subcommand("live", "Play the synthesizer from MIDI input, reloading the bank when it is saved.");
    live->add_option("--patches", options->bankPath, "patch bank (TOML), reloaded on every save (default: the General MIDI bank)");
    live->add_option("--midi", options->midiPort, "connect this MIDI port (its name, or a part of it) to ours");
    live->add_option("--midi-api", options->midiApi, "MIDI interface (default: jack with --api jack, else alsa where "
                                                     "the machine has a sequencer, else jack)")
        ->check(CLI::IsMember({"alsa", "jack"}));
    live->add_option("--api", options->api, "sound interface (default: the first of pulse, alsa, jack that opens; "
                                            "virtual plays silently in real time)")
        ->check(CLI::IsMember({"pulse", "alsa", "jack", "virtual"}));
    live->add_option("--device", options->device, "output device name, or a part of it (default: the default output)");
    live->add_option("--period", options->period, "device period in frames (JACK keeps its own)")
        ->check(CLI::Range(MIN_PERIOD, MAX_PERIOD))
        ->capture_default_str();
    live->add_option("--rate", options->rate,
                     "open the device at this rate in Hz (default: the rate the sound server prefers; JACK keeps "
                     "its own); the synthesizer's 44100 Hz is converted")
        ->check(CLI::Range(MIN_OUTPUT_RATE, MAX_OUTPUT_RATE));
    live->add_option("--connect", options->connect,
                     "JACK: connect songtool:out_1 and out_2 to the input ports whose names contain this, or "
                     "\"none\" (default: the physical outputs)");
    live->add_option("--record", options->recordPath, "write what was played as a standard MIDI file, for build");
    commands.add(live, [options](std::ostream& log) { return runLive(*options, log); });
}

}  // namespace tallisk
