// The streaming sound output: a worker thread that keeps the device's ring filled just behind
// its play cursor with a render callback's float frames, converted to 16 bits.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/RingDevice.h"
#include "audio/SoundOutput.h"
#include "audio/WakeEvent.h"

namespace tallisk {

constexpr uint32_t WAKE_INTERVAL_MS = 21;
constexpr uint32_t FILL_ALIGN = 32;  // bytes: fills are whole multiples of 8 frames
constexpr int32_t POSITION_JUMP_LIMIT = 16384;
constexpr float OUTPUT_SCALE = 32768.0f;
constexpr long OUTPUT_CLAMP = 32600;
constexpr int32_t RING_START_OFFSET = -int32_t(RING_BYTES);  // the zeros written by open play first
static_assert(FILL_ALIGN % RING_FRAME_BYTES == 0 && RING_BYTES % FILL_ALIGN == 0);

// One float sample as the stream writes it: scaled, rounded to nearest even, held to ±OUTPUT_CLAMP.
inline int16_t outputSample(float x, float volume)
{
    long v = std::lrintf(x * volume);
    v = v < OUTPUT_CLAMP ? v : OUTPUT_CLAMP;
    v = v > -OUTPUT_CLAMP ? v : -OUTPUT_CLAMP;
    return int16_t(v);
}

class SoundStream final : public SoundOutput {
public:
    // `ringDevice` must outlive the stream.
    explicit SoundStream(RingDevice& ringDevice) : device(&ringDevice) {}
    ~SoundStream() override { close(); }

    // Device, ring, event and worker, in that order; on any failure everything made so far
    // is released again and the result is false.
    bool open(RenderCallback renderCallback, void* renderContext) override;
    // Ends the worker and releases everything; harmless when run twice or after a failed open.
    void close() override;
    // v: the factor on each float sample, 1.0 for full scale; read by the next fill.
    void setVolume(float v) { volume.store(v * OUTPUT_SCALE, std::memory_order_relaxed); }
    // Byte offset, in what the callback has produced, of the sample now playing; negative
    // while the zeros written by open still play. Holds its last value across a jump.
    int32_t playPosition();
    // Has the worker fill at once.
    void wake();
    void lock() override { mutex.lock(); }
    void unlock() override { mutex.unlock(); }

    RingDevice* device;
    bool deviceCreated = false;
    bool ringCreated = false;
    RenderCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<float> volume{0.0f};
    std::atomic<uint32_t> exitFlag{0};
    std::thread worker;
    WakeEvent wakeEvent;
    // Held by the worker for each fill; recursive, so that a client holding it may still
    // call what takes it (playPosition, the player's own operations).
    std::recursive_mutex mutex;
    RingRegions regions;
    uint32_t playCursor = 0;
    uint32_t writePos = 0;
    int32_t bytesWritten = 0;
    int32_t lastPosition = 0;
    // The most one fill can ask for: a whole ring.
    float floatBuffer[RING_FRAMES * OUTPUT_CHANNELS] = {};

private:
    void run();
    // One fill: the worker's cycle after its wait.
    void fill();
    void raiseWorkerPriority();
};

}  // namespace tallisk
