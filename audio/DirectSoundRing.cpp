// DirectSound's device, primary and looping secondary buffer behind the ring interface.
#include "audio/DirectSoundRing.h"

#include <cstdio>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

namespace tallisk {

namespace {

// 16-bit stereo PCM at the ring's rate: also the primary buffer's, so that DirectSound
// converts nothing on the way to the device.
constexpr WAVEFORMATEX RING_FORMAT = {
    WAVE_FORMAT_PCM, OUTPUT_CHANNELS, DEFAULT_SAMPLE_RATE, DEFAULT_SAMPLE_RATE * RING_FRAME_BYTES, RING_FRAME_BYTES,
    16, 0,
};

template <typename T>
void releaseInterface(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

} // namespace

void DirectSoundRing::report(const char* what, long result)
{
    if (reported_)
        return;
    std::fprintf(stderr, "sound output: no sound device, playing nothing (dsound: %s failed, 0x%08lx)\n", what,
                 (unsigned long)result);
    reported_ = true;
}

RingStatus DirectSoundRing::status(long result)
{
    if (SUCCEEDED(result))
        return RingStatus::Ok;
    if (result == DSERR_BUFFERLOST) {
        lost_ = true;
        return RingStatus::Lost;
    }
    return RingStatus::Failed;
}

bool DirectSoundRing::create()
{
    release();
    HRESULT result = DirectSoundCreate(nullptr, &device_, nullptr);
    if (FAILED(result) || device_ == nullptr) {
        device_ = nullptr;
        report("DirectSoundCreate", result);
        return false;
    }
    HWND window = window_ != nullptr ? static_cast<HWND>(window_) : GetDesktopWindow();
    result = device_->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(result)) {
        report("SetCooperativeLevel", result);
        releaseInterface(device_);
        return false;
    }
    return true;
}

bool DirectSoundRing::createRing()
{
    if (device_ == nullptr)
        return false;
    DSBUFFERDESC primary{};
    primary.dwSize = sizeof primary;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    HRESULT result = device_->CreateSoundBuffer(&primary, &primary_, nullptr);
    if (FAILED(result)) {
        primary_ = nullptr;
        report("CreateSoundBuffer (primary)", result);
        return false;
    }
    WAVEFORMATEX format = RING_FORMAT;
    DSBUFFERDESC secondary{};
    secondary.dwSize = sizeof secondary;
    secondary.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    secondary.dwBufferBytes = RING_BYTES;
    secondary.lpwfxFormat = &format;
    result = device_->CreateSoundBuffer(&secondary, &ring_, nullptr);
    if (FAILED(result)) {
        ring_ = nullptr;
        report("CreateSoundBuffer (secondary)", result);
        releaseInterface(primary_);
        return false;
    }
    // A device that keeps its own format still plays the ring, converted.
    primary_->SetFormat(&format);
    lost_ = false;
    return true;
}

RingStatus DirectSoundRing::lock(uint32_t offset, uint32_t bytes, RingRegions& regions)
{
    if (ring_ == nullptr)
        return RingStatus::Failed;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    const DWORD flags = bytes == RING_BYTES ? DSBLOCK_ENTIREBUFFER : 0;
    const RingStatus result = status(ring_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, flags));
    if (result == RingStatus::Ok)
        regions = {static_cast<int16_t*>(first), uint32_t(firstBytes), static_cast<int16_t*>(second),
                   uint32_t(secondBytes)};
    return result;
}

RingStatus DirectSoundRing::unlock(const RingRegions& regions)
{
    if (ring_ == nullptr || regions.first == nullptr)
        return RingStatus::Failed;
    return status(ring_->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes));
}

bool DirectSoundRing::play() { return ring_ != nullptr && SUCCEEDED(ring_->Play(0, 0, DSBPLAY_LOOPING)); }

RingStatus DirectSoundRing::playCursor(uint32_t& cursor)
{
    if (ring_ == nullptr)
        return RingStatus::Failed;
    DWORD play = 0;
    const RingStatus result = status(ring_->GetCurrentPosition(&play, nullptr));
    if (result == RingStatus::Ok)
        cursor = uint32_t(play) & (RING_BYTES - 1);
    return result;
}

bool DirectSoundRing::restore()
{
    if (ring_ == nullptr || FAILED(ring_->Restore()))
        return false;
    if (FAILED(ring_->Play(0, 0, DSBPLAY_LOOPING)))
        return false;
    lost_ = false;
    return true;
}

void DirectSoundRing::releaseRing()
{
    if (ring_ != nullptr)
        ring_->Stop();
    releaseInterface(ring_);
    releaseInterface(primary_);
}

void DirectSoundRing::release()
{
    releaseRing();
    releaseInterface(device_);
}

}  // namespace tallisk
