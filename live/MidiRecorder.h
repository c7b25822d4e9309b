// A take: the messages the live synthesizer heard, at the frames it heard them, written as a
// standard MIDI file whose ticks are control frames, so that the compiled song plays them at
// the same frames.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/MidiFile.h"

// One tick is 128 frames at 44100 Hz: 441 ticks per quarter at 1280000 microseconds per
// quarter, with no remainder for the sequencer to carry.
constexpr uint16_t TAKE_TICKS_PER_QUARTER = 441;
constexpr uint32_t TAKE_TEMPO = 1280000;
constexpr uint32_t TAKE_FRAMES_PER_TICK = 128;

class MidiRecorder {
public:
    // A channel message of 2 or 3 bytes, heard from output frame `frame`; frames never go back.
    void add(uint64_t frame, const uint8_t* bytes, int size);
    // The take up to `endFrame`, the last frame played: its first message at tick 0, keys still
    // held released at the end. Controllers the compiler does not carry are left out, and
    // all-notes-off releases the channel's held keys one by one.
    MidiFile finish(uint64_t endFrame) const;
    bool empty() const { return events_.empty(); }

private:
    struct Heard {
        uint64_t frame;
        uint8_t bytes[3];
    };
    std::vector<Heard> events_;
};
