// RtAudio's stream calling the renderer once per period, in 32-bit floats, a JACK client of
// our own that does the same, and the virtual device that does it by the clock.
#include "audio/DirectOutput.h"

#include <RtAudio.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include "audio/RtAudioDevices.h"
#include "audio/SoundStream.h"

namespace tallisk {

namespace {

// Two periods queued at the device: one playing, one being rendered.
constexpr unsigned int DEVICE_BUFFERS = 2;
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

DirectOutput::DirectOutput(std::string api, std::string device, uint32_t periodFrames, std::string streamName,
                           uint32_t rate, std::string connect)
    : requestedApi_(std::move(api)), requestedDevice_(std::move(device)), streamName_(std::move(streamName)),
      connect_(std::move(connect)), periodFrames_(periodFrames), requestedRate_(rate)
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
        rate_ = requestedRate_ != 0 ? requestedRate_ : DEFAULT_SAMPLE_RATE;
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
        // RtAudio would name JACK's ports itself and connect them where it likes.
        if (api == "jack" ? openJack(why) : openRtAudio(api, why))
            return true;
        reason += (reason.empty() ? "" : "; ") + api + ": " + why;
    }
    return false;
}

bool DirectOutput::openRtAudio(const std::string& api, std::string& reason)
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
        options.streamName = streamName_;
        options.flags = RTAUDIO_MINIMIZE_LATENCY;
        unsigned int frames = periodFrames_;
        errors_.store(0);
        streamErrors.store(0);
        threadRaised_ = false;
        // ALSA's plug layer converts whatever it is given: the synthesizer's rate needs no converter.
        unsigned int rate = requestedRate_;
        if (rate == 0 && api == "pulse")
            rate = pulseSinkRate(streamName_.c_str());
        if (rate == 0)
            rate = DEFAULT_SAMPLE_RATE;
        audio->openStream(&output, nullptr, RTAUDIO_FLOAT32, rate, &frames, onAudio, this, &options, onStreamError);
        periodFrames_ = frames;
        rate_ = rate;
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

bool DirectOutput::openJack(std::string& reason)
{
    if (!requestedDevice_.empty()) {
        reason = "--device names no JACK output; --connect says where the sound goes";
        return false;
    }
    jack_status_t status{};
    jack_ = jack_client_open(streamName_.c_str(), JackNoStartServer, &status);
    if (jack_ == nullptr) {
        reason = "no server or device";
        return false;
    }
    const uint32_t serverRate = jack_get_sample_rate(jack_);
    if (requestedRate_ != 0 && requestedRate_ != serverRate) {
        reason = "the server runs at " + std::to_string(serverRate) + " Hz, not at the " +
                 std::to_string(requestedRate_) + " Hz asked for";
        close();
        return false;
    }
    rate_ = serverRate;
    periodFrames_ = jack_get_buffer_size(jack_);
    jackBuffer_ = std::make_unique<float[]>(size_t(OUTPUT_CHANNELS) * MAX_JACK_PERIOD);
    const char* const names[OUTPUT_CHANNELS] = {"out_1", "out_2"};
    for (unsigned int c = 0; c < OUTPUT_CHANNELS; ++c)
        jackPorts_[c] = jack_port_register(jack_, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    errors_.store(0);
    threadRaised_ = false;
    jack_on_shutdown(jack_, onJackShutdown, this);
    if (jackPorts_[0] == nullptr || jackPorts_[1] == nullptr || jack_set_process_callback(jack_, onJack, this) != 0 ||
        jack_activate(jack_) != 0) {
        reason = "cannot register the client's ports";
        close();
        return false;
    }
    if (!connectJack(reason)) {
        close();
        return false;
    }
    apiName_ = "jack";
    deviceName_ = jack_get_client_name(jack_);
    return true;
}

// Ours go to the first two input ports that match, in the server's order.
bool DirectOutput::connectJack(std::string& reason)
{
    connections_.clear();
    if (connect_ == "none")
        return true;
    const bool physical = connect_.empty();
    const char** ports = jack_get_ports(jack_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput | (physical ? JackPortIsPhysical : 0));
    std::vector<std::string> targets;
    for (size_t i = 0; ports != nullptr && ports[i] != nullptr && targets.size() < OUTPUT_CHANNELS; ++i)
        if (physical || std::string(ports[i]).find(connect_) != std::string::npos)
            targets.emplace_back(ports[i]);
    if (ports != nullptr)
        jack_free(ports);
    if (targets.empty()) {
        // A server without speakers (a dummy one) still plays: others may connect to us.
        if (physical)
            return true;
        reason = "--connect: no JACK input port named \"" + connect_ + "\"";
        return false;
    }
    for (unsigned int c = 0; c < OUTPUT_CHANNELS; ++c) {
        const std::string& target = targets[std::min<size_t>(c, targets.size() - 1)];
        if (jack_connect(jack_, jack_port_name(jackPorts_[c]), target.c_str()) != 0) {
            reason = std::string("cannot connect ") + jack_port_name(jackPorts_[c]) + " to " + target;
            return false;
        }
        connections_ += (connections_.empty() ? "" : ", ") + target;
    }
    return true;
}

int DirectOutput::onJack(uint32_t frames, void* context)
{
    auto* self = static_cast<DirectOutput*>(context);
    if (!self->threadRaised_) {
        raiseThread();
        self->threadRaised_ = true;
    }
    auto* left = static_cast<float*>(jack_port_get_buffer(self->jackPorts_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(self->jackPorts_[1], frames));
    if (frames > MAX_JACK_PERIOD) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return 0;
    }
    float* buffer = self->jackBuffer_.get();
    self->deliver(buffer, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = buffer[2 * i];
        right[i] = buffer[2 * i + 1];
    }
    return 0;
}

void DirectOutput::onJackShutdown(void* context) { static_cast<DirectOutput*>(context)->errors_.store(1); }

void DirectOutput::close()
{
    if (jack_ != nullptr) {
        jack_deactivate(jack_);
        jack_client_close(jack_);
        jack_ = nullptr;
        jackPorts_[0] = jackPorts_[1] = nullptr;
    }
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
    for (uint32_t i = 0; i < OUTPUT_CHANNELS * frames; ++i)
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
    std::vector<float> buffer(size_t(OUTPUT_CHANNELS) * periodFrames_);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(int64_t(periodFrames_) * 1000000000 / rate_);
    auto next = Clock::now();
    while (!stopVirtual_.load()) {
        deliver(buffer.data(), periodFrames_);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace tallisk
