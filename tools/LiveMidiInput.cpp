// RtMidi's input with a callback straight into the session's queue.
#include "tools/LiveMidiInput.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include "tools/LiveSession.h"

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

// RtMidi's JACK client does not tell a missing server apart from an empty graph.
bool jackServerRuns()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("songtool-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

} // namespace

LiveMidiInput::LiveMidiInput() = default;
LiveMidiInput::~LiveMidiInput() { close(); }

std::string defaultMidiApi(const std::string& audioApi)
{
    if (audioApi == "jack")
        return "jack";
    return ::access(ALSA_SEQUENCER_DEVICE, R_OK | W_OK) == 0 ? "alsa" : "jack";
}

bool LiveMidiInput::open(const std::string& api, const std::string& clientName, const std::string& portName,
                         const std::string& connectTo, LiveSession& session, std::string& error)
{
    close();
    RtMidi::Api id = RtMidi::UNSPECIFIED;
    if (api == "alsa") {
        id = RtMidi::LINUX_ALSA;
        if (::access(ALSA_SEQUENCER_DEVICE, R_OK | W_OK) != 0) {
            error = std::string("no ALSA sequencer (") + ALSA_SEQUENCER_DEVICE + " cannot be opened)";
            return false;
        }
    } else if (api == "jack") {
        id = RtMidi::UNIX_JACK;
        if (!jackServerRuns()) {
            error = "no JACK server is running";
            return false;
        }
    } else {
        error = "no MIDI interface named \"" + api + "\"";
        return false;
    }
    try {
        in_ = std::make_unique<RtMidiIn>(id, clientName, 1);
        lastError_.clear();
        in_->setErrorCallback(onError, &lastError_);
        // Timing clock and active sensing would only be dropped by the session.
        in_->ignoreTypes(true, true, true);
        in_->setCallback(onMessage, &session);
        if (connectTo.empty()) {
            in_->openVirtualPort(portName);
        } else {
            const std::vector<std::string> names = sources();
            unsigned int chosen = unsigned(names.size());
            for (unsigned int i = 0; i < names.size() && chosen == names.size(); ++i)
                if (names[i] == connectTo)
                    chosen = i;
            for (unsigned int i = 0; i < names.size() && chosen == names.size(); ++i)
                if (names[i].find(connectTo) != std::string::npos)
                    chosen = i;
            if (chosen == names.size()) {
                error = "no MIDI port named \"" + connectTo + "\" (ports:";
                for (const std::string& n : names)
                    error += " \"" + n + "\"";
                error += names.empty() ? " none)" : ")";
                close();
                return false;
            }
            in_->openPort(chosen, portName);
            fullName_ = names[chosen];
        }
        if (!lastError_.empty()) {
            error = lastError_;
            close();
            return false;
        }
        if (fullName_.empty())
            fullName_ = clientName + ":" + portName;
        else
            fullName_ = clientName + ":" + portName + " <- " + fullName_;
        return true;
    } catch (const RtMidiError& e) {
        error = e.getMessage();
        close();
        return false;
    }
}

std::vector<std::string> LiveMidiInput::sources() const
{
    std::vector<std::string> names;
    if (in_ == nullptr)
        return names;
    const unsigned int count = in_->getPortCount();
    for (unsigned int i = 0; i < count; ++i)
        names.push_back(in_->getPortName(i));
    return names;
}

void LiveMidiInput::close()
{
    if (in_ == nullptr)
        return;
    try {
        in_->closePort();
    } catch (const RtMidiError&) {
    }
    in_.reset();
    fullName_.clear();
}
