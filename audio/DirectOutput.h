// A sound device whose own callback renders each device period, with no ring in between: the
// output for live input, where a ring's length would be heard as latency.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "dsp/RateConstants.h"

class RtAudio;
struct _jack_client;
struct _jack_port;
namespace tallisk {

// Fills `frames` stereo frames, interleaved, nominal full scale ±1.0; called on the device's
// thread once per period.
using PeriodCallback = void (*)(void* context, float* buffer, uint32_t frames);

class DirectOutput {
public:
    // api: "pulse", "alsa", "jack" or "virtual" (silent, by the clock); empty tries pulse, alsa
    // and jack in that order. device: an output's name or a part of it, empty for the default.
    // periodFrames: the period asked for; JACK keeps its server's. rate: 0 for the one the
    // server prefers (JACK's, the PulseAudio default sink's), else the one to open at.
    // On JACK the stream is a client named streamName with the ports out_1 and out_2; connect
    // is where they go: empty for the physical outputs, "none", or the input ports whose
    // names contain it.
    DirectOutput(std::string api, std::string device, uint32_t periodFrames, std::string streamName,
                 uint32_t rate = 0, std::string connect = {});
    ~DirectOutput();
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    // Opens and starts the stream; false with `reason` when no device can be had.
    bool open(PeriodCallback callback, void* context, std::string& reason);
    void close();

    // After open: what plays, and the period the device granted.
    const std::string& apiName() const { return apiName_; }
    const std::string& deviceName() const { return deviceName_; }
    uint32_t periodFrames() const { return periodFrames_; }
    uint32_t rate() const { return rate_; }
    // On JACK, the input ports ours are connected to, in the server's words.
    const std::string& connections() const { return connections_; }
    // True once the stream has reported an error (the server went away).
    bool failed() const { return errors_.load() != 0; }

    // The longest JACK period taken; a server with longer ones hears silence.
    static constexpr uint32_t MAX_JACK_PERIOD = 8192;

private:
    static int onAudio(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                       void* self);
    bool openRtAudio(const std::string& api, std::string& reason);
    bool openJack(std::string& reason);
    bool connectJack(std::string& reason);
    static int onJack(uint32_t frames, void* self);
    static void onJackShutdown(void* self);
    void runVirtual();
    void deliver(float* out, uint32_t frames);

    std::string requestedApi_, requestedDevice_, streamName_, connect_;
    std::string apiName_, deviceName_, connections_;
    uint32_t periodFrames_;
    uint32_t requestedRate_;
    uint32_t rate_ = DEFAULT_SAMPLE_RATE;
    PeriodCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<RtAudio> audio_;
    _jack_client* jack_ = nullptr;
    _jack_port* jackPorts_[2] = {};
    std::unique_ptr<float[]> jackBuffer_;  // interleaved, MAX_JACK_PERIOD frames
    std::thread virtualThread_;
    std::atomic<bool> stopVirtual_{false};
    std::atomic<uint32_t> errors_{0};
    bool threadRaised_ = false;
};

}  // namespace tallisk
