// The sound output's worker, its fill of the ring and the stream's life from open to close.
#include "audio/SoundStream.h"

#include <cstring>
#include <system_error>
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tallisk {

namespace {

#if !defined(_WIN32)
// A real-time class at its lowest level: above every ordinary thread, the window's included,
// and still below the sound server's own threads, which must be able to pre-empt a long fill.
constexpr int WORKER_RT_PRIORITY = 1;
// Where no real-time class may be had: the strongest ordinary priority a user may usually take.
constexpr int WORKER_NICE = -10;
#endif

void convert(const float* in, int16_t* out, uint32_t count, float volume)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = outputSample(in[i], volume);
}

} // namespace

bool SoundStream::open(RenderCallback renderCallback, void* renderContext)
{
    close();
    deviceCreated = false;
    ringCreated = false;
    callback = renderCallback;
    context = renderContext;
    volume.store(0.0f);
    exitFlag.store(0);
    wakeEvent.close();
    regions = RingRegions{};
    playCursor = 0;
    writePos = 0;
    bytesWritten = 0;
    lastPosition = 0;
    std::memset(floatBuffer, 0, sizeof floatBuffer);

    auto fail = [this] {
        close();
        return false;
    };
    if (!device->create())
        return fail();
    deviceCreated = true;
    if (!device->createRing())
        return fail();
    ringCreated = true;
    RingRegions whole;
    if (device->lock(0, RING_BYTES, whole) != RingStatus::Ok)
        return fail();
    if (whole.first != nullptr)
        std::memset(whole.first, 0, whole.firstBytes);
    if (whole.second != nullptr)
        std::memset(whole.second, 0, whole.secondBytes);
    if (device->unlock(whole) != RingStatus::Ok)
        return fail();
    bytesWritten = RING_START_OFFSET;
    lastPosition = RING_START_OFFSET;
    if (!wakeEvent.create())
        return fail();
    if (!device->play())
        return fail();
    volume.store(OUTPUT_SCALE);
    try {
        worker = std::thread(&SoundStream::run, this);
    } catch (const std::system_error&) {
        return fail();
    }
    return true;
}

void SoundStream::close()
{
    exitFlag.fetch_add(1);
    // The worker's cycle is bounded (a device that cannot be restored is retried on a later
    // wake, not in a loop), so the join ends within one wait and one fill.
    if (worker.joinable()) {
        wake();
        worker.join();
    }
    wakeEvent.close();
    if (ringCreated) {
        device->releaseRing();
        ringCreated = false;
    }
    if (deviceCreated) {
        device->release();
        deviceCreated = false;
    }
}

int32_t SoundStream::playPosition()
{
    // writePos and bytesWritten change together under the lock, so both are read inside it.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (!ringCreated)
        return lastPosition;
    device->playCursor(playCursor);
    const uint32_t d = (playCursor - writePos) & (RING_BYTES - 1);
    if (d < uint32_t(POSITION_JUMP_LIMIT))
        lastPosition = int32_t(uint32_t(bytesWritten) + d);
    return lastPosition;
}

void SoundStream::wake() { wakeEvent.signal(); }

void SoundStream::run()
{
    raiseWorkerPriority();
    while (exitFlag.load() == 0) {
        wakeEvent.wait(WAKE_INTERVAL_MS);
        fill();
    }
}

void SoundStream::fill()
{
    regions = RingRegions{};
    std::lock_guard<std::recursive_mutex> guard(mutex);
    uint32_t bytes = 0;
    for (;;) {
        if (device->playCursor(playCursor) == RingStatus::Lost) {
            // A device that cannot come back yet is tried again on the next wake, so that
            // the lock is not held while it stays away.
            if (!device->restore())
                return;
            continue;
        }
        const uint32_t aligned = playCursor & ~(FILL_ALIGN - 1);
        if (aligned == writePos)
            return;
        bytes = (aligned - writePos) & (RING_BYTES - 1);
        bytesWritten = int32_t(uint32_t(bytesWritten) + bytes);
        const uint32_t from = writePos;
        writePos = aligned;
        if (device->lock(from, bytes, regions) != RingStatus::Lost)
            break;
        if (!device->restore())
            return;
    }
    // A lock that failed otherwise still advances the source; its null regions get nothing.
    callback(context, floatBuffer, bytes / RING_FRAME_BYTES);
    const float v = volume.load(std::memory_order_relaxed);
    const float* in = floatBuffer;
    if (regions.first != nullptr) {
        convert(in, regions.first, regions.firstBytes / 2, v);
        in += regions.firstBytes / 2;
    }
    if (regions.second != nullptr)
        convert(in, regions.second, regions.secondBytes / 2, v);
    device->unlock(regions);
}

void SoundStream::raiseWorkerPriority()
{
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
#else
    sched_param param{};
    param.sched_priority = WORKER_RT_PRIORITY;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return;
    // Without the right to a real-time class; no better priority is no failure either.
    setpriority(PRIO_PROCESS, pid_t(gettid()), WORKER_NICE);
#endif
}

}  // namespace tallisk
