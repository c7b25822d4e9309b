// A take: the messages the live synthesizer heard, at the frames it heard them, written as a
// standard MIDI file whose ticks are control frames, so that the compiled song plays them at
// the same frames.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/FrameGrid.h"
#include "compiler/MidiFile.h"

namespace tallisk {

// A take is written on the frame grid: one tick a control frame.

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

}  // namespace tallisk
