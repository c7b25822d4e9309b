// RtAudio's stream calling the renderer once per period, in 32-bit floats, and the virtual
// device that does the same by the clock.
#include "audio/DirectOutput.h"

#include <RtAudio.h>

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include "audio/RtAudioDevices.h"
#include "audio/SoundStream.h"

namespace {

constexpr unsigned int CHANNELS = 2;
// Two periods queued at the device: one playing, one being rendered.
constexpr unsigned int DEVICE_BUFFERS = 2;
constexpr int DEVICE_RT_PRIORITY = 2;
// The loudest sample the live output writes, as the stream's 16-bit clamp.
constexpr float OUTPUT_LIMIT = float(OUTPUT_CLAMP) / OUTPUT_SCALE;

// RtAudio's error callback carries no context; one output plays at a time.
std::atomic<uint32_t> streamErrors{0};

void onStreamError(RtAudioError::Type type, const std::string&)
{
    if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING)
        streamErrors.fetch_add(1, std::memory_order_relaxed);
}

void raiseThread()
{
    // A thread that already runs higher in a real-time class (JACK's) keeps its place.
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if ((policy != SCHED_FIFO && policy != SCHED_RR) || param.sched_priority < DEVICE_RT_PRIORITY) {
        param.sched_priority = DEVICE_RT_PRIORITY;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
}

} // namespace

DirectOutput::DirectOutput(std::string api, std::string device, uint32_t periodFrames, std::string streamName)
    : requestedApi_(std::move(api)), requestedDevice_(std::move(device)), streamName_(std::move(streamName)),
      periodFrames_(periodFrames)
{
}

DirectOutput::~DirectOutput() { close(); }

bool DirectOutput::open(PeriodCallback callback, void* context, std::string& reason)
{
    close();
    callback_ = callback;
    context_ = context;
    if (requestedApi_ == "virtual") {
        apiName_ = "virtual";
        deviceName_ = "silent, by the clock";
        stopVirtual_.store(false);
        virtualThread_ = std::thread(&DirectOutput::runVirtual, this);
        return true;
    }
    silenceAlsaErrors();
    std::vector<std::string> apis;
    if (requestedApi_.empty())
        apis.assign(std::begin(DEFAULT_AUDIO_APIS), std::end(DEFAULT_AUDIO_APIS));
    else
        apis.push_back(requestedApi_);
    reason.clear();
    for (const std::string& api : apis) {
        std::string why;
        if (openRtAudio(api, why))
            return true;
        reason += (reason.empty() ? "" : "; ") + api + ": " + why;
    }
    return false;
}

bool DirectOutput::openRtAudio(const std::string& api, std::string& reason)
{
    const RtAudio::Api id = RtAudio::getCompiledApiByName(api);
    if (id == RtAudio::UNSPECIFIED) {
        reason = "not built into RtAudio";
        return false;
    }
    try {
        auto audio = std::make_unique<RtAudio>(id);
        audio->showWarnings(false);
        unsigned int device = 0;
        std::string name;
        if (!chooseOutputDevice(*audio, requestedDevice_, device, name, reason))
            return false;
        RtAudio::StreamParameters output;
        output.deviceId = device;
        output.nChannels = CHANNELS;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = DEVICE_BUFFERS;
        options.streamName = streamName_;
        options.flags = RTAUDIO_MINIMIZE_LATENCY;
        unsigned int frames = periodFrames_;
        errors_.store(0);
        streamErrors.store(0);
        threadRaised_ = false;
        audio->openStream(&output, nullptr, RTAUDIO_FLOAT32, RATE, &frames, onAudio, this, &options, onStreamError);
        periodFrames_ = frames;
        audio->startStream();
        audio_ = std::move(audio);
        apiName_ = api;
        deviceName_ = name;
        return true;
    } catch (const RtAudioError& e) {
        reason = e.getMessage();
        return false;
    }
}

void DirectOutput::close()
{
    if (virtualThread_.joinable()) {
        stopVirtual_.store(true);
        virtualThread_.join();
    }
    if (audio_ != nullptr) {
        try {
            if (audio_->isStreamRunning())
                audio_->stopStream();
            if (audio_->isStreamOpen())
                audio_->closeStream();
        } catch (const RtAudioError&) {
        }
        audio_.reset();
    }
}

void DirectOutput::deliver(float* out, uint32_t frames)
{
    callback_(context_, out, frames);
    for (uint32_t i = 0; i < CHANNELS * frames; ++i)
        out[i] = std::clamp(out[i], -OUTPUT_LIMIT, OUTPUT_LIMIT);
}

int DirectOutput::onAudio(void* output, void*, unsigned int frames, double, unsigned int, void* context)
{
    auto* self = static_cast<DirectOutput*>(context);
    if (!self->threadRaised_) {
        raiseThread();
        self->threadRaised_ = true;
    }
    if (streamErrors.load(std::memory_order_relaxed) != 0)
        self->errors_.store(1, std::memory_order_relaxed);
    self->deliver(static_cast<float*>(output), frames);
    return 0;
}

void DirectOutput::runVirtual()
{
    raiseThread();
    std::vector<float> buffer(size_t(CHANNELS) * periodFrames_);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(int64_t(periodFrames_) * 1000000000 / RATE);
    auto next = Clock::now();
    while (!stopVirtual_.load()) {
        deliver(buffer.data(), periodFrames_);
        next += period;
        std::this_thread::sleep_until(next);
    }
}
