// The ALSA sequencer through RtMidi, JACK MIDI through JACK's own client; both straight into the
// session's queue.
#include "live/LiveMidiInput.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include "live/LiveSession.h"

namespace tallisk {

namespace {

constexpr const char* ALSA_SEQUENCER_DEVICE = "/dev/snd/seq";

void onMessage(double, std::vector<unsigned char>* message, void* session)
{
    if (message != nullptr && !message->empty())
        static_cast<LiveSession*>(session)->pushMidi(message->data(), message->size(), LiveSession::monotonicNs());
}

void onError(RtMidiError::Type, const std::string& text, void* input)
{
    *static_cast<std::string*>(input) = text;
}

// The port whose name is `wanted`, or else the first whose name contains it; the number of
// names otherwise.
size_t choosePort(const std::vector<std::string>& names, const std::string& wanted)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted)
            return i;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].find(wanted) != std::string::npos)
            return i;
    return names.size();
}

std::string noSuchPort(const std::string& wanted, const std::vector<std::string>& names)
{
    std::string error = "no MIDI port named \"" + wanted + "\" (ports:";
    for (const std::string& n : names)
        error += " \"" + n + "\"";
    return error + (names.empty() ? " none)" : ")");
}

void quiet(const char*) {}

} // namespace

void silenceJackMessages()
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
}

LiveMidiInput::LiveMidiInput() = default;
LiveMidiInput::~LiveMidiInput() { close(); }

std::string defaultMidiApi(const std::string& audioApi)
{
    if (audioApi == "jack")
        return "jack";
    return ::access(ALSA_SEQUENCER_DEVICE, R_OK | W_OK) == 0 ? "alsa" : "jack";
}

bool LiveMidiInput::open(const std::string& api, const std::string& clientName, const std::string& portName,
                         const std::string& connectTo, bool serverFrames, LiveSession& session, std::string& error)
{
    close();
    if (api == "alsa")
        return openAlsa(clientName, portName, connectTo, session, error);
    if (api == "jack") {
        serverFrames_ = serverFrames;
        if (!openJack(clientName, portName, connectTo, session, error))
            return false;
        if (serverFrames) {
            frameClock_ = LiveClock{cycleFrames, this, int64_t(jack_get_sample_rate(jack_))};
            session.useClock(&frameClock_);
        }
        return true;
    }
    error = "no MIDI interface named \"" + api + "\"";
    return false;
}

bool LiveMidiInput::openAlsa(const std::string& clientName, const std::string& portName, const std::string& connectTo,
                             LiveSession& session, std::string& error)
{
    if (::access(ALSA_SEQUENCER_DEVICE, R_OK | W_OK) != 0) {
        error = std::string("no ALSA sequencer (") + ALSA_SEQUENCER_DEVICE + " cannot be opened)";
        return false;
    }
    try {
        in_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName, 1);
        lastError_.clear();
        in_->setErrorCallback(onError, &lastError_);
        // Timing clock and active sensing would only be dropped by the session.
        in_->ignoreTypes(true, true, true);
        in_->setCallback(onMessage, &session);
        fullName_ = clientName + ":" + portName;
        if (connectTo.empty()) {
            in_->openVirtualPort(portName);
        } else {
            const std::vector<std::string> names = sources();
            const size_t chosen = choosePort(names, connectTo);
            if (chosen == names.size()) {
                error = noSuchPort(connectTo, names);
                close();
                return false;
            }
            in_->openPort(unsigned(chosen), portName);
            fullName_ += " <- " + names[chosen];
        }
        if (!lastError_.empty()) {
            error = lastError_;
            close();
            return false;
        }
        return true;
    } catch (const RtMidiError& e) {
        error = e.getMessage();
        close();
        return false;
    }
}

bool LiveMidiInput::openJack(const std::string& clientName, const std::string& portName, const std::string& connectTo,
                             LiveSession& session, std::string& error)
{
    jack_status_t status{};
    jack_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (jack_ == nullptr) {
        error = "no JACK server is running";
        return false;
    }
    session_ = &session;
    jackPort_ = jack_port_register(jack_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (jackPort_ == nullptr || jack_set_process_callback(jack_, onJackCycle, this) != 0 || jack_activate(jack_) != 0) {
        error = "JACK refused the MIDI input port";
        close();
        return false;
    }
    fullName_ = jack_port_name(jackPort_);
    if (!connectTo.empty()) {
        const std::vector<std::string> names = sources();
        const size_t chosen = choosePort(names, connectTo);
        if (chosen == names.size() || jack_connect(jack_, names[chosen].c_str(), fullName_.c_str()) != 0) {
            error = chosen == names.size() ? noSuchPort(connectTo, names) : "JACK refused to connect " + names[chosen];
            close();
            return false;
        }
        fullName_ += " <- " + names[chosen];
    }
    return true;
}

int64_t LiveMidiInput::FrameCarry::extend(jack_nframes_t frame)
{
    if (frame < last)
        ++wraps;
    last = frame;
    return (wraps << 32) + int64_t(frame);
}

int64_t LiveMidiInput::cycleFrames(void* context)
{
    auto* self = static_cast<LiveMidiInput*>(context);
    return self->deviceCarry_.extend(jack_last_frame_time(self->jack_));
}

// Each event is dated by its frame: in the server's frames where the session counts them, else
// through JACK's clock, carried over into the monotonic clock by the age JACK gives it.
int LiveMidiInput::onJackCycle(jack_nframes_t frames, void* context)
{
    auto* self = static_cast<LiveMidiInput*>(context);
    void* buffer = jack_port_get_buffer(self->jackPort_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->jack_);
    const int64_t cycle = self->midiCarry_.extend(cycleStart);
    if (count == 0)
        return 0;
    const int64_t nowNs = LiveSession::monotonicNs();
    const jack_time_t jackNow = jack_get_time();
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        if (self->serverFrames_) {
            self->session_->pushMidi(event.buffer, event.size, cycle + int64_t(event.time));
        } else {
            const int64_t ageUs =
                int64_t(jackNow) - int64_t(jack_frames_to_time(self->jack_, cycleStart + event.time));
            self->session_->pushMidi(event.buffer, event.size, nowNs - ageUs * 1000);
        }
    }
    return 0;
}

std::vector<std::string> LiveMidiInput::sources() const
{
    std::vector<std::string> names;
    if (in_ != nullptr) {
        const unsigned int count = in_->getPortCount();
        for (unsigned int i = 0; i < count; ++i)
            names.push_back(in_->getPortName(i));
    } else if (jack_ != nullptr) {
        const char** ports = jack_get_ports(jack_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i)
            names.push_back(ports[i]);
        jack_free(ports);
    }
    return names;
}

void LiveMidiInput::close()
{
    if (in_ != nullptr) {
        try {
            in_->closePort();
        } catch (const RtMidiError&) {
        }
        in_.reset();
    }
    if (jack_ != nullptr) {
        jack_deactivate(jack_);
        jack_client_close(jack_);
        jack_ = nullptr;
        jackPort_ = nullptr;
    }
    fullName_.clear();
}

}  // namespace tallisk
