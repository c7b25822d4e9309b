// The sound output as its clients see it: a device that keeps asking one render callback
// for stereo float frames, and the lock that keeps those calls out while a client
// changes what the callback reads.
#pragma once

#include <cstdint>

namespace tallisk {

constexpr uint32_t OUTPUT_CHANNELS = 2;  // left, right

// Fills `frames` stereo frames, interleaved left and right, nominal full scale ±1.0.
using RenderCallback = void (*)(void* context, float* buffer, uint32_t frames);

class SoundOutput {
public:
    SoundOutput() = default;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;
    virtual ~SoundOutput() = default;

    // Starts the callbacks; false, with nothing left running, when no device can be had.
    virtual bool open(RenderCallback callback, void* context) = 0;
    // Between lock and unlock no callback runs; the callback itself always runs inside the lock.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Ends the callbacks and releases the device; harmless when run twice or after a failed open.
    virtual void close() = 0;
};

}  // namespace tallisk
