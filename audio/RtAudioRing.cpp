// RtAudio's stream playing out of the ring, device selection, and the lost stream's recovery.
#include "audio/RtAudioRing.h"
#include "audio/RtAudioDevices.h"

#include <RtAudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <utility>

namespace tallisk {

namespace {

// 512 frames in four buffers: the callback runs some 10 to 40 ms ahead of the speaker (with
// RtAudio's defaults, PulseAudio takes a quarter of a second).
constexpr unsigned int DEVICE_BUFFER_FRAMES = 512;
constexpr unsigned int DEVICE_BUFFERS = 4;
const char* const STREAM_NAME = "quelvane";

// RtAudio's error callback carries no context, and a broken connection can report an
// error a million times a second: it only counts, and the streams compare counts.
std::atomic<uint32_t> streamErrors{0};

void onStreamError(RtAudioError::Type, const std::string&) { streamErrors.fetch_add(1, std::memory_order_relaxed); }

} // namespace

RtAudioRing::RtAudioRing(std::string api, std::string device, uint32_t rate)
    : requestedApi_(std::move(api)), requestedDevice_(std::move(device)), rate_(rate)
{
}

RtAudioRing::~RtAudioRing() { closeStream(); }

bool RtAudioRing::create()
{
    silenceAlsaErrors();
    std::vector<std::string> apis;
    if (requestedApi_.empty())
        apis.assign(std::begin(DEFAULT_AUDIO_APIS), std::end(DEFAULT_AUDIO_APIS));
    else
        apis.push_back(requestedApi_);
    std::string reasons;
    for (const std::string& api : apis) {
        std::string reason;
        if (openStream(api, reason)) {
            // Named here, not on a reopen, so that the names stay the owner thread's.
            apiName_ = api;
            deviceName_ = openedDevice_;
            return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + api + ": " + reason;
    }
    if (!reported_) {
        std::fprintf(stderr, "sound output: no sound device, playing nothing (%s)\n", reasons.c_str());
        reported_ = true;
    }
    return false;
}

bool RtAudioRing::openStream(const std::string& api, std::string& reason)
{
    try {
        unsigned int device = 0;
        std::string name;
        std::unique_ptr<RtAudio> audio = openOutputApi(api, requestedDevice_, device, name, reason);
        if (audio == nullptr)
            return false;
        RtAudio::StreamParameters output;
        output.deviceId = device;
        output.nChannels = OUTPUT_CHANNELS;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = DEVICE_BUFFERS;
        options.streamName = STREAM_NAME;
        unsigned int frames = DEVICE_BUFFER_FRAMES;
        unsigned int rate = rate_;
        if (rate == 0) {
            // A server has a rate of its own: JACK's, which RtAudio tells, and the PulseAudio
            // default sink's, which it does not. An ALSA device takes the song's rate (its
            // "preferred" rate is only RtAudio's guess, and the plug layer converts anyway).
            rate = api == "pulse"  ? pulseSinkRate(STREAM_NAME)
                   : api == "jack" ? audio->getDeviceInfo(device).preferredSampleRate
                                   : DEFAULT_SAMPLE_RATE;
            if (rate == 0)
                rate = DEFAULT_SAMPLE_RATE;
        }
        audio->openStream(&output, nullptr, RTAUDIO_SINT16, rate, &frames, onAudio, this, &options, onStreamError);
        rate_ = rate;
        openedDevice_ = name;
        openedApi_ = api;
        audio_ = std::move(audio);
        return true;
    } catch (const RtAudioError& e) {
        reason = e.getMessage();
        return false;
    }
}

bool RtAudioRing::startStream()
{
    errorsAtStart_.store(streamErrors.load());
    threadRaised_ = false;
    try {
        audio_->startStream();
        return true;
    } catch (const RtAudioError&) {
        return false;
    }
}

void RtAudioRing::closeStream()
{
    if (audio_ == nullptr)
        return;
    releaseRing();
    try {
        if (audio_->isStreamOpen())
            audio_->closeStream();
    } catch (const RtAudioError&) {
    }
    audio_.reset();
}

bool RtAudioRing::errorSinceStart() const { return streamErrors.load(std::memory_order_relaxed) != errorsAtStart_.load(); }

bool RtAudioRing::createRing()
{
    cursor_.store(0);
    lost_.store(false);
    return audio_ != nullptr;
}

RingStatus RtAudioRing::lock(uint32_t offset, uint32_t bytes, RingRegions& regions)
{
    if (lost_.load())
        return RingStatus::Lost;
    regions = RingRegions::of(ring_, offset, bytes);
    return RingStatus::Ok;
}

RingStatus RtAudioRing::unlock(const RingRegions&)
{
    published_.fetch_add(1, std::memory_order_release);
    return RingStatus::Ok;
}

bool RtAudioRing::play() { return audio_ != nullptr && startStream(); }

RingStatus RtAudioRing::playCursor(uint32_t& cursor)
{
    if (lost_.load() || errorSinceStart()) {
        lost_.store(true);
        return RingStatus::Lost;
    }
    cursor = cursor_.load(std::memory_order_acquire);
    return RingStatus::Ok;
}

bool RtAudioRing::restore()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < nextRestore_)
        return false;
    closeStream();
    std::string reason;
    if (openStream(openedApi_, reason)) {
        if (startStream()) {
            lost_.store(false);
            restoreInterval_ = RESTORE_INTERVAL;
            return true;
        }
        closeStream();
    }
    // Each attempt costs a connection to a server that is not there (and a little memory
    // that RtAudio does not give back): ever rarer while it stays away.
    nextRestore_ = now + restoreInterval_;
    restoreInterval_ = std::min(2 * restoreInterval_, MAX_RESTORE_INTERVAL);
    return false;
}

void RtAudioRing::releaseRing()
{
    if (audio_ == nullptr)
        return;
    try {
        if (audio_->isStreamRunning())
            audio_->abortStream();
    } catch (const RtAudioError&) {
    }
}

void RtAudioRing::release() { closeStream(); }

int RtAudioRing::onAudio(void* output, void*, unsigned int frames, double, unsigned int, void* context)
{
    auto* self = static_cast<RtAudioRing*>(context);
    auto* out = static_cast<uint8_t*>(output);
    uint32_t left = frames * RING_FRAME_BYTES;
    if (self->errorSinceStart()) {
        // A dead connection calls back at once, again and again: stop it here; the stream's
        // worker sees the loss and opens a new one.
        self->lost_.store(true);
        std::memset(out, 0, left);
        return 2;
    }
    if (!self->threadRaised_) {
        // Asked by the thread itself, as RtAudio's own request talks on stderr; a thread that
        // already runs higher in a real-time class (JACK's) keeps its place.
        int policy = SCHED_OTHER;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        if ((policy != SCHED_FIFO && policy != SCHED_RR) || param.sched_priority < DEVICE_RT_PRIORITY) {
            param.sched_priority = DEVICE_RT_PRIORITY;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
        self->threadRaised_ = true;
    }
    self->published_.load(std::memory_order_acquire);
    const auto* ring = reinterpret_cast<const uint8_t*>(self->ring_);
    uint32_t c = self->cursor_.load(std::memory_order_relaxed);
    while (left > 0) {
        const uint32_t n = left < RING_BYTES - c ? left : RING_BYTES - c;
        std::memcpy(out, ring + c, n);
        out += n;
        left -= n;
        c = (c + n) & (RING_BYTES - 1);
    }
    self->cursor_.store(c, std::memory_order_release);
    return 0;
}

}  // namespace tallisk
