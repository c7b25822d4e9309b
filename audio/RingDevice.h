// The sound device as the stream sees it: a looping ring of 16-bit stereo samples at 44100 Hz
// whose play position can be read, written through one or two regions, and restored when lost.
#pragma once

#include <cstdint>

#include "audio/SoundOutput.h"
#include "dsp/RateConstants.h"

namespace tallisk {

constexpr uint32_t RING_BYTES = 65536;
constexpr uint32_t RING_FRAME_BYTES = 4;  // one 16-bit sample per channel
constexpr uint32_t RING_FRAMES = RING_BYTES / RING_FRAME_BYTES;
static_assert((RING_BYTES & (RING_BYTES - 1)) == 0, "ring offsets wrap with a mask");

enum class RingStatus {
    Ok,
    Lost,    // the device went away; restore brings it back
    Failed,  // any other error
};

// A locked span of the ring: the part up to the ring's end, then the part from its start.
struct RingRegions {
    int16_t* first = nullptr;
    uint32_t firstBytes = 0;
    int16_t* second = nullptr;  // null when the span does not wrap
    uint32_t secondBytes = 0;

    // The span of `bytes` from `offset` in a ring of RING_BYTES, split where it wraps.
    static RingRegions of(int16_t* ring, uint32_t offset, uint32_t bytes)
    {
        const uint32_t tail = RING_BYTES - offset;
        return {&ring[offset / 2], bytes < tail ? bytes : tail, bytes > tail ? &ring[0] : nullptr,
                bytes > tail ? bytes - tail : 0};
    }
};

class RingDevice {
public:
    RingDevice() = default;
    RingDevice(const RingDevice&) = delete;
    RingDevice& operator=(const RingDevice&) = delete;
    virtual ~RingDevice() = default;

    // The device itself; false when there is none to be had.
    virtual bool create() = 0;
    // The ring on the device, not yet playing; false on error.
    virtual bool createRing() = 0;
    // `bytes` (1 to RING_BYTES) from `offset`, a multiple of RING_FRAME_BYTES below RING_BYTES.
    // On a failure the regions are left as they were.
    virtual RingStatus lock(uint32_t offset, uint32_t bytes, RingRegions& regions) = 0;
    virtual RingStatus unlock(const RingRegions& regions) = 0;
    // Starts the ring playing in a loop.
    virtual bool play() = 0;
    // The byte offset the device plays next; `cursor` is left as it was on a failure.
    virtual RingStatus playCursor(uint32_t& cursor) = 0;
    // Brings a lost ring back, playing; false when that cannot be done yet.
    virtual bool restore() = 0;
    // Each undoes its create; harmless when there is nothing to release.
    virtual void releaseRing() = 0;
    virtual void release() = 0;
};

}  // namespace tallisk
