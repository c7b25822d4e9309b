// The encoding of a MidiBuffer: status bytes, running status, the data bytes each message
// takes, and the end marker.
#pragma once

#include <cstdint>

namespace tallisk {

constexpr uint8_t MIDI_END_MARKER = 0xFD;
constexpr uint8_t MIDI_RESET = 0xFF;

// By the status byte's high nibble; System for 0xF0..0xFF.
enum class MidiKind : uint8_t {
    NoteOff,
    NoteOn,
    KeyPressure,
    ControlChange,
    ProgramChange,
    ChannelPressure,
    PitchBend,
    System,
};

struct MidiMessage {
    MidiKind kind;
    uint8_t status;
    uint8_t channel;  // the status byte's low nibble
    uint8_t data[2];  // as many as the message takes, the rest 0; the top bit is not examined
};

// The message at `p`, under `runningStatus`, which a status byte there replaces. Returns the
// position after it, or null where the buffer ends: at the end marker, at a data byte before
// any status, or at a data byte after a system status, which takes none.
const uint8_t* readMidiMessage(const uint8_t* p, int32_t& runningStatus, MidiMessage& message);

}  // namespace tallisk
