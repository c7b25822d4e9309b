// A MIDI file moved onto the compile rate's control frames: one tick per frame of 128 samples,
// one tempo for the whole song, so that the player's truncating tick-to-frame arithmetic
// places every event exactly where its time through the file's tempo map says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/MidiFile.h"

namespace tallisk {

// 1,280,000 microseconds per quarter note at 441 ticks per quarter note is 128 frames per
// tick at 44100 Hz with no remainder.
constexpr uint16_t GRID_TICKS_PER_QUARTER = 441;
constexpr uint32_t GRID_TEMPO = 1280000;
constexpr uint32_t GRID_FRAMES_PER_TICK = 128;

struct GridSong {
    MidiFile midi;
    std::vector<std::vector<uint32_t>> fileTicks;  // per track and event, the tick it had in the file
};

// Every event at its exact time rounded to the nearest control frame; tempo events are folded
// into the grid (time signatures stay). A note whose on and off fall on one frame keeps
// sounding for one frame, as players sound it. False, with `error` naming the track, tick and
// byte, when an event falls beyond the frames a song can count.
bool onFrameGrid(const MidiFile& midi, const std::string& midiName, GridSong& result, std::string& error);

}  // namespace tallisk
