// The ring on the sound libraries every desktop has, PulseAudio's simple client or ALSA,
// loaded when the device is created so that the program starts and runs without them. A
// thread of its own writes the ring out a block at a time and moves the play cursor past
// what it has handed to the library.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/BlockOutput.h"
#include "audio/RingDevice.h"

namespace tallisk {

constexpr uint32_t DESKTOP_BLOCK_FRAMES = 512;  // some 11.6 ms per write
static_assert(RING_FRAMES % DESKTOP_BLOCK_FRAMES == 0);

class DesktopRing final : public RingDevice {
public:
    // api: "pulse" or "alsa"; empty tries them in that order.
    explicit DesktopRing(std::string api = {});
    ~DesktopRing() override;

    // Opens the output; on failure the reason goes to stderr, once per device object.
    bool create() override;
    bool createRing() override;
    RingStatus lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    RingStatus unlock(const RingRegions& regions) override;
    bool play() override;
    RingStatus playCursor(uint32_t& cursor) override;
    // Closes the lost output and opens it again; after each failed attempt the next waits
    // twice as long, from RESTORE_INTERVAL up to MAX_RESTORE_INTERVAL.
    bool restore() override;
    void releaseRing() override;
    void release() override;

    static constexpr std::chrono::milliseconds RESTORE_INTERVAL{250};
    static constexpr std::chrono::milliseconds MAX_RESTORE_INTERVAL{2000};

private:
    void run();
    void stopWriter();

    std::vector<std::unique_ptr<BlockOutput>> candidates_;
    BlockOutput* output_ = nullptr;  // the one of the candidates that opened
    bool open_ = false;
    std::thread writer_;
    std::atomic<bool> running_{false};
    alignas(64) int16_t ring_[RING_BYTES / 2] = {};
    std::atomic<uint32_t> cursor_{0};
    // Counts unlocks: its release and the writer's acquire hand the written regions over.
    std::atomic<uint32_t> published_{0};
    std::atomic<bool> lost_{false};
    std::chrono::steady_clock::time_point nextRestore_{};
    std::chrono::milliseconds restoreInterval_ = RESTORE_INTERVAL;
    bool reported_ = false;
};

}  // namespace tallisk
