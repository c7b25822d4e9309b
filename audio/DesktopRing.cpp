// The desktop ring's writer thread, the choice of library, and the lost output's recovery.
#include "audio/DesktopRing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>

#include "audio/AlsaPcmOutput.h"
#include "audio/PulseSimpleOutput.h"

namespace tallisk {

namespace {

const char* const STREAM_NAME = "quelvane";
// The writer feeds a buffer of tens of milliseconds, the stream's worker a ring of hundreds:
// the writer goes first, where the system allows it.
constexpr int WRITER_RT_PRIORITY = 2;

} // namespace

DesktopRing::DesktopRing(std::string api)
{
    if (api.empty() || api == "pulse")
        candidates_.push_back(std::make_unique<PulseSimpleOutput>(STREAM_NAME));
    if (api.empty() || api == "alsa")
        candidates_.push_back(std::make_unique<AlsaPcmOutput>());
}

DesktopRing::~DesktopRing() { release(); }

bool DesktopRing::create()
{
    release();
    std::string reasons;
    for (const auto& candidate : candidates_) {
        std::string reason;
        if (candidate->open(reason)) {
            output_ = candidate.get();
            open_ = true;
            return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + std::string(candidate->name()) + ": " + reason;
    }
    if (candidates_.empty())
        reasons = "no such sound interface";
    if (!reported_) {
        std::fprintf(stderr, "sound output: no sound device, playing nothing (%s)\n", reasons.c_str());
        reported_ = true;
    }
    return false;
}

bool DesktopRing::createRing()
{
    cursor_.store(0);
    lost_.store(false);
    return open_;
}

RingStatus DesktopRing::lock(uint32_t offset, uint32_t bytes, RingRegions& regions)
{
    if (lost_.load())
        return RingStatus::Lost;
    regions = RingRegions::of(ring_, offset, bytes);
    return RingStatus::Ok;
}

RingStatus DesktopRing::unlock(const RingRegions&)
{
    published_.fetch_add(1, std::memory_order_release);
    return RingStatus::Ok;
}

bool DesktopRing::play()
{
    if (!open_)
        return false;
    stopWriter();
    running_.store(true);
    writer_ = std::thread(&DesktopRing::run, this);
    return true;
}

RingStatus DesktopRing::playCursor(uint32_t& cursor)
{
    if (lost_.load())
        return RingStatus::Lost;
    cursor = cursor_.load(std::memory_order_acquire);
    return RingStatus::Ok;
}

bool DesktopRing::restore()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < nextRestore_ || output_ == nullptr)
        return false;
    stopWriter();
    output_->close();
    open_ = false;
    std::string reason;
    if (output_->open(reason)) {
        open_ = true;
        lost_.store(false);
        restoreInterval_ = RESTORE_INTERVAL;
        return play();
    }
    // Each attempt costs a connection to a server that is not there: ever rarer while it stays away.
    nextRestore_ = now + restoreInterval_;
    restoreInterval_ = std::min(2 * restoreInterval_, MAX_RESTORE_INTERVAL);
    return false;
}

void DesktopRing::releaseRing() { stopWriter(); }

void DesktopRing::release()
{
    stopWriter();
    if (output_ != nullptr)
        output_->close();
    output_ = nullptr;
    open_ = false;
}

void DesktopRing::stopWriter()
{
    running_.store(false);
    if (writer_.joinable())
        writer_.join();
}

void DesktopRing::run()
{
    // Asked for, not required: without the right to it the writer runs at the normal priority.
    sched_param param{};
    param.sched_priority = WRITER_RT_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    int16_t block[DESKTOP_BLOCK_FRAMES * OUTPUT_CHANNELS];
    constexpr uint32_t BLOCK_BYTES = DESKTOP_BLOCK_FRAMES * RING_FRAME_BYTES;
    while (running_.load(std::memory_order_relaxed)) {
        published_.load(std::memory_order_acquire);
        const uint32_t c = cursor_.load(std::memory_order_relaxed);
        // Blocks divide the ring, so that one never wraps.
        std::memcpy(block, reinterpret_cast<const uint8_t*>(ring_) + c, BLOCK_BYTES);
        cursor_.store((c + BLOCK_BYTES) & (RING_BYTES - 1), std::memory_order_release);
        if (!output_->write(block, DESKTOP_BLOCK_FRAMES)) {
            // The stream's worker sees the loss and restores the output.
            lost_.store(true);
            return;
        }
    }
}

}  // namespace tallisk
