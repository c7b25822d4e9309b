// A sound device whose own callback renders each device period, with no ring in between: the
// output for live input, where a ring's length would be heard as latency.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class RtAudio;

// Fills `frames` stereo frames, interleaved, nominal full scale ±1.0; called on the device's
// thread once per period.
using PeriodCallback = void (*)(void* context, float* buffer, uint32_t frames);

class DirectOutput {
public:
    // api: "pulse", "alsa", "jack" or "virtual" (silent, by the clock); empty tries pulse, alsa
    // and jack in that order. device: an output's name or a part of it, empty for the default.
    // periodFrames: the period asked for; JACK keeps its server's.
    DirectOutput(std::string api, std::string device, uint32_t periodFrames, std::string streamName);
    ~DirectOutput();
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    // Opens and starts the stream at 44100 Hz; false with `reason` when no device can be had.
    bool open(PeriodCallback callback, void* context, std::string& reason);
    void close();

    // After open: what plays, and the period the device granted.
    const std::string& apiName() const { return apiName_; }
    const std::string& deviceName() const { return deviceName_; }
    uint32_t periodFrames() const { return periodFrames_; }
    // True once the stream has reported an error (the server went away).
    bool failed() const { return errors_.load() != 0; }

    static constexpr uint32_t RATE = 44100;

private:
    static int onAudio(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                       void* self);
    bool openRtAudio(const std::string& api, std::string& reason);
    void runVirtual();
    void deliver(float* out, uint32_t frames);

    std::string requestedApi_, requestedDevice_, streamName_;
    std::string apiName_, deviceName_;
    uint32_t periodFrames_;
    PeriodCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<RtAudio> audio_;
    std::thread virtualThread_;
    std::atomic<bool> stopVirtual_{false};
    std::atomic<uint32_t> errors_{0};
    bool threadRaised_ = false;
};
