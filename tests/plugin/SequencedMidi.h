// MIDI on the frames where the song's own sequencer plays it, for feeding the plugins.
#pragma once

#include <cstdint>
#include <vector>

struct TimedMidi {
    uint64_t frame;  // at the host's rate, from activation
    std::vector<uint8_t> bytes;
};

// The song's MIDI file laid out as the song's own sequencer times it at `rate`: frame 0 is
// its first event, and the events of one frame come in the sequencer's order.
std::vector<TimedMidi> sequencedMidi(const std::vector<uint8_t>& midiFile, uint32_t rate, uint64_t* lengthFrames);
