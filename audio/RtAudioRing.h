// The ring on a real sound device through RtAudio (PulseAudio, and so PipeWire, ALSA or JACK):
// the device's own callback plays out of the ring and moves the play cursor as it consumes it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "audio/RingDevice.h"

class RtAudio;
namespace tallisk {

class RtAudioRing final : public RingDevice {
public:
    // api: "pulse", "alsa" or "jack"; empty tries them in that order. device: an output
    // device's name or a part of it; empty means the system's default output. rate: the
    // stream's frames per second; 0 takes the rate the server prefers (JACK's own, the
    // PulseAudio default sink's; 44100 for ALSA), kept when the stream is opened again.
    explicit RtAudioRing(std::string api = {}, std::string device = {}, uint32_t rate = DEFAULT_SAMPLE_RATE);
    ~RtAudioRing() override;

    // Opens the stream, stopped; on failure the reason goes to stderr, once per device object.
    bool create() override;
    bool createRing() override;
    RingStatus lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    RingStatus unlock(const RingRegions& regions) override;
    bool play() override;
    RingStatus playCursor(uint32_t& cursor) override;
    // Closes the lost stream and opens a new one; after each failed attempt the next waits
    // twice as long, from RESTORE_INTERVAL up to MAX_RESTORE_INTERVAL.
    bool restore() override;
    void releaseRing() override;
    void release() override;

    // What plays, after a successful create.
    const std::string& apiName() const { return apiName_; }
    const std::string& deviceName() const { return deviceName_; }
    uint32_t rate() const { return rate_; }
    // True from a stream error until the stream is back.
    bool isLost() const { return lost_.load(); }

    static constexpr std::chrono::milliseconds RESTORE_INTERVAL{250};
    static constexpr std::chrono::milliseconds MAX_RESTORE_INTERVAL{2000};

private:
    static int onAudio(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                       void* self);
    bool openStream(const std::string& api, std::string& reason);
    bool startStream();
    void closeStream();
    bool errorSinceStart() const;

    std::string requestedApi_, requestedDevice_;
    uint32_t rate_;  // 0 until the first stream has chosen one
    std::string apiName_, deviceName_;
    std::string openedApi_, openedDevice_;  // of the stream opened last, on whichever thread
    std::unique_ptr<RtAudio> audio_;
    alignas(64) int16_t ring_[RING_BYTES / 2] = {};
    std::atomic<uint32_t> cursor_{0};
    // Counts unlocks: its release and the callback's acquire hand the written regions over.
    std::atomic<uint32_t> published_{0};
    std::atomic<bool> lost_{false};
    std::atomic<uint32_t> errorsAtStart_{0};  // the stream errors counted before this stream started
    bool threadRaised_ = false;  // the device's thread, by its first callback; set before each start
    std::chrono::steady_clock::time_point nextRestore_{};
    std::chrono::milliseconds restoreInterval_ = RESTORE_INTERVAL;
    bool reported_ = false;
};

}  // namespace tallisk
