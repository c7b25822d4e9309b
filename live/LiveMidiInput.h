// The live MIDI input: a port of our own on the ALSA sequencer (through RtMidi) or on JACK, which
// other programs connect to or which connects itself to a named port, feeding a LiveSession.
// JACK's own client is used there, since its events carry their frames, which RtMidi drops.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <jack/types.h>

#include "live/LiveSession.h"

class RtMidiIn;
namespace tallisk {

class LiveMidiInput {
public:
    LiveMidiInput();
    ~LiveMidiInput();
    LiveMidiInput(const LiveMidiInput&) = delete;
    LiveMidiInput& operator=(const LiveMidiInput&) = delete;

    // api: "alsa" or "jack". Opens our port named `portName` under the client `clientName`;
    // with `connectTo` not empty, connects the port whose name is that, or else contains it.
    // False with `error` told why (no sequencer, no server, no such port). With `serverFrames`
    // (JACK only, when the sound goes to the same server) messages are dated in the server's
    // frames, and the session is set to that clock: every message then comes exactly one
    // period late to the frame.
    bool open(const std::string& api, const std::string& clientName, const std::string& portName,
              const std::string& connectTo, bool serverFrames, LiveSession& session, std::string& error);
    void close();
    // The full name others see, after open.
    const std::string& portName() const { return fullName_; }
    // The ports a --midi name may choose from.
    std::vector<std::string> sources() const;

private:
    bool openAlsa(const std::string& clientName, const std::string& portName, const std::string& connectTo,
                  LiveSession& session, std::string& error);
    bool openJack(const std::string& clientName, const std::string& portName, const std::string& connectTo,
                  LiveSession& session, std::string& error);
    static int onJackCycle(jack_nframes_t frames, void* self);
    // The server's frame counter at the current cycle's start, carried past its 32 bits; each
    // thread keeps its own carry.
    static int64_t cycleFrames(void* self);
    struct FrameCarry {
        jack_nframes_t last = 0;
        int64_t wraps = 0;
        int64_t extend(jack_nframes_t frame);
    };

    std::unique_ptr<RtMidiIn> in_;
    jack_client_t* jack_ = nullptr;
    jack_port_t* jackPort_ = nullptr;
    LiveSession* session_ = nullptr;
    bool serverFrames_ = false;
    FrameCarry midiCarry_;    // the JACK thread's
    FrameCarry deviceCarry_;  // the sound device's thread's
    LiveClock frameClock_{};
    std::string fullName_;
    std::string lastError_;
};

// JACK's library prints every failed attempt to reach a server; the reason is reported by its
// caller instead. Process-wide: it holds for the sound output's JACK client as well.
void silenceJackMessages();

// The interface to take when none is named: JACK when the sound goes there, else the ALSA
// sequencer where the machine has one, else JACK.
std::string defaultMidiApi(const std::string& audioApi);

}  // namespace tallisk
