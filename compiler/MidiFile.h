// Standard MIDI files: a strict reader (formats 0 and 1, ticks per quarter note) and a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallisk {

constexpr uint8_t MIDI_NOTE_OFF = 0x80;
constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_KEY_PRESSURE = 0xA0;
constexpr uint8_t MIDI_CONTROL_CHANGE = 0xB0;
constexpr uint8_t MIDI_PROGRAM_CHANGE = 0xC0;
constexpr uint8_t MIDI_CHANNEL_PRESSURE = 0xD0;
constexpr uint8_t MIDI_PITCH_BEND = 0xE0;
constexpr uint8_t MIDI_SYSEX = 0xF0;
constexpr uint8_t MIDI_SYSEX_ESCAPE = 0xF7;
constexpr uint8_t MIDI_META = 0xFF;

constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_TRACK_NAME = 0x03;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_TIME_SIGNATURE = 0x58;

constexpr uint32_t MAX_MIDI_TICK = 0xFFFFFFFFu;
constexpr uint32_t MAX_MIDI_TEMPO = 0xFFFFFF;  // microseconds per quarter note in three bytes
constexpr uint32_t MAX_VARIABLE_LENGTH = 0x0FFFFFFFu;  // four bytes of seven bits
constexpr uint16_t MAX_TICKS_PER_QUARTER = 0x7FFF;     // the top bit of the division selects SMPTE time
constexpr size_t MAX_MIDI_FILE_SIZE = 0xFFFFFFFFu;     // offsets are held in 32 bits

struct MidiEvent {
    uint32_t tick = 0;    // absolute, counted from the start of the track
    uint32_t offset = 0;  // file offset of the event's delta time; 0 for events made in code
    uint8_t status = 0;   // channel status 0x80..0xEF, MIDI_META, MIDI_SYSEX or MIDI_SYSEX_ESCAPE
    uint8_t data1 = 0;    // first data byte; the type of a meta event
    uint8_t data2 = 0;    // second data byte of a two-byte channel message
    std::vector<uint8_t> payload;  // the bytes of a meta or system exclusive event

    bool isChannel() const { return status < MIDI_SYSEX; }
    bool isMeta(uint8_t type) const { return status == MIDI_META && data1 == type; }
    uint8_t kind() const { return status & 0xF0; }
    int channel() const { return status & 0x0F; }
    // The microseconds per quarter note of a tempo event.
    uint32_t tempo() const { return uint32_t(payload[0]) << 16 | uint32_t(payload[1]) << 8 | payload[2]; }
};

static_assert(sizeof(MidiEvent) <= 40, "the reader's memory bound counts 40 bytes per event");
constexpr size_t MIDI_MEMORY_PER_BYTE = 20;

struct MidiTrack {
    size_t offset = 0;  // file offset of the chunk's "MTrk"
    std::vector<MidiEvent> events;  // in tick order, ending with the end of track
};

struct MidiFile {
    uint16_t format = 1;
    uint16_t ticksPerQuarter = 96;
    std::vector<MidiTrack> tracks;
};

// An event of a file and the track it stands in.
struct TrackedEvent {
    const MidiEvent* event;
    int track;
};
// Every track's events merged by tick; within a tick the earlier track and the earlier event
// come first. The pointers are into `midi`.
std::vector<TrackedEvent> mergedByTick(const MidiFile& midi);

constexpr int NO_TRACK = -1;

// Where a fault lies, and what was read leniently.
struct MidiReadNotes {
    int track = NO_TRACK;  // counted from 0, when the fault lies in a track
    size_t offset = 0;     // byte offset of the fault
    std::vector<std::string> warnings;  // one line per kind
};

// Every chunk length, count and length field is checked against what remains before it
// is used; running status is taken for channel messages only. Meta and system exclusive
// events cancel it, but a data byte right after one resumes the channel status before it,
// with one warning, since players and other readers accept such files. Chunks other than "MTrk" are skipped.
// Memory: each track is checked and counted before its events are stored, so nothing grows
// by doubling. An event takes at least 2 bytes of the file and sizeof(MidiEvent) = 40
// bytes of memory, a payload its own bytes and one allocation: the events take at most
// MIDI_MEMORY_PER_BYTE times the file's size.
// False with `error` as "track 2, byte 345: <what>" or "byte 12: <what>".
bool readMidiFile(const uint8_t* data, size_t size, MidiFile& file, MidiReadNotes& notes, std::string& error);

// Writes the tracks' events with running status, deltas from their ticks; each track
// must be in tick order and end with its end-of-track event (std::invalid_argument if not).
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

// Channel message constructors for events made in code.
MidiEvent channelEvent(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0);
MidiEvent metaEvent(uint32_t tick, uint8_t type, std::vector<uint8_t> payload);

}  // namespace tallisk
