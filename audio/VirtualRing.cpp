// The ring in memory and its owner-moved cursor.
#include "audio/VirtualRing.h"

namespace tallisk {

bool VirtualRing::create()
{
    ++creates;
    return !fails(CREATE);
}

bool VirtualRing::createRing()
{
    ++ringCreates;
    return !fails(CREATE_RING);
}

RingStatus VirtualRing::lock(uint32_t offset, uint32_t bytes, RingRegions& regions)
{
    locks.fetch_add(1);
    lastLockOffset = offset;
    lastLockBytes = bytes;
    if (lost.load() || lostAtLock.exchange(false))
        return RingStatus::Lost;
    if (fails(LOCK))
        return RingStatus::Failed;
    regions = RingRegions::of(ring, offset, bytes);
    return RingStatus::Ok;
}

RingStatus VirtualRing::unlock(const RingRegions&)
{
    unlocks.fetch_add(1);
    return fails(UNLOCK) ? RingStatus::Failed : RingStatus::Ok;
}

bool VirtualRing::play()
{
    if (fails(PLAY))
        return false;
    clockStart = Clock::now();
    playing.store(true);
    return true;
}

uint32_t VirtualRing::clockCursor() const
{
    const double seconds = std::chrono::duration<double>(Clock::now() - clockStart).count();
    const uint64_t frames = uint64_t(seconds * DEFAULT_SAMPLE_RATE * clockSpeed);
    return uint32_t(frames * RING_FRAME_BYTES) & (RING_BYTES - 1);
}

RingStatus VirtualRing::playCursor(uint32_t& offset)
{
    cursorReads.fetch_add(1);
    if (lost.load())
        return RingStatus::Lost;
    offset = clockSpeed > 0.0 && playing.load() ? clockCursor() : cursor.load();
    return RingStatus::Ok;
}

bool VirtualRing::restore()
{
    restores.fetch_add(1);
    if (fails(RESTORE))
        return false;
    lost.store(false);
    return true;
}

void VirtualRing::releaseRing()
{
    ++ringReleases;
    playing.store(false);
}

void VirtualRing::release() { ++releases; }

}  // namespace tallisk
