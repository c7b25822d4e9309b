// A ring device in memory, for tests and for machines without sound: its play cursor is moved
// by its owner, by hand or by a clock, and each of its operations can be made to fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "audio/RingDevice.h"

namespace tallisk {

class VirtualRing final : public RingDevice {
public:
    // Bits of `failing`.
    enum Operation : uint32_t {
        CREATE = 1,
        CREATE_RING = 2,
        LOCK = 4,
        UNLOCK = 8,
        PLAY = 16,
        RESTORE = 32,
    };

    bool create() override;
    bool createRing() override;
    RingStatus lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    RingStatus unlock(const RingRegions& regions) override;
    bool play() override;
    RingStatus playCursor(uint32_t& cursor) override;
    bool restore() override;
    void releaseRing() override;
    void release() override;

    // Moves the cursor by hand; offset below RING_BYTES.
    void setPlayCursor(uint32_t offset) { cursor.store(offset); }
    // Before the stream opens: the cursor then runs by the steady clock from play on, `speed`
    // times as fast as the ring's own rate; speed > 0.
    void followClock(double speed = 1.0) { clockSpeed = speed; }
    // Cursor reads and locks report a lost ring until restore.
    void loseBuffer() { lost.store(true); }
    // Only the next lock reports a lost ring.
    void loseNextLock() { lostAtLock.store(true); }
    // A sample of the ring, by its byte offset; read while the stream's lock is held.
    int16_t sample(uint32_t byteOffset) const { return ring[byteOffset / 2]; }

    std::atomic<uint32_t> failing{0};
    // What the stream did, for its tests.
    uint32_t creates = 0, releases = 0, ringCreates = 0, ringReleases = 0;
    std::atomic<uint32_t> cursorReads{0}, locks{0}, unlocks{0}, restores{0};
    uint32_t lastLockOffset = 0, lastLockBytes = 0;  // read under the stream's lock

private:
    using Clock = std::chrono::steady_clock;

    bool fails(Operation operation) const { return (failing.load() & operation) != 0; }
    uint32_t clockCursor() const;

    int16_t ring[RING_BYTES / 2] = {};
    std::atomic<uint32_t> cursor{0};
    std::atomic<bool> lost{false}, lostAtLock{false}, playing{false};
    double clockSpeed = 0.0;  // 0: moved by hand
    Clock::time_point clockStart;
};

}  // namespace tallisk
