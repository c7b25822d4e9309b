// The ring on Windows: a looping DirectSound secondary buffer of 16-bit stereo at 44100 Hz,
// whose play cursor the device itself moves.
#pragma once

#include <atomic>
#include <string>

#include "audio/RingDevice.h"

struct IDirectSound;
struct IDirectSoundBuffer;
namespace tallisk {

class DirectSoundRing final : public RingDevice {
public:
    // window: the window whose program gets the device at priority level; null, before
    // create, for the desktop's (a console program has no window of its own).
    explicit DirectSoundRing(void* window = nullptr) : window_(window) {}
    ~DirectSoundRing() override { release(); }

    void setWindow(void* window) { window_ = window; }

    // The default device at priority level; on failure the reason goes to stderr, once per
    // device object.
    bool create() override;
    // The primary buffer, set to the ring's format, and the ring as a secondary buffer
    // that keeps playing while the program's window lacks the focus.
    bool createRing() override;
    RingStatus lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    RingStatus unlock(const RingRegions& regions) override;
    bool play() override;
    RingStatus playCursor(uint32_t& cursor) override;
    // Restores the ring's memory and starts it again: a buffer that was lost has stopped.
    bool restore() override;
    void releaseRing() override;
    void release() override;

    // What plays, for a status line.
    const std::string& apiName() const { return apiName_; }
    const std::string& deviceName() const { return deviceName_; }
    // The ring's format is fixed: the device converts, if it must.
    uint32_t rate() const { return DEFAULT_SAMPLE_RATE; }
    // True from a report of a lost ring until it is back.
    bool isLost() const { return lost_.load(std::memory_order_relaxed); }

private:
    RingStatus status(long result);
    void report(const char* what, long result);

    void* window_;
    IDirectSound* device_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    IDirectSoundBuffer* ring_ = nullptr;
    std::string apiName_ = "dsound";
    std::string deviceName_ = "the primary sound driver";
    std::atomic<bool> lost_{false};  // written under the stream's lock, read by any thread
    bool reported_ = false;
};

}  // namespace tallisk
