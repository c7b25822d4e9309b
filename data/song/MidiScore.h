// A small score builder for the embedded song: notes, controllers and tempo by channel and
// tick, melodic lines and step patterns in a compact text notation, written as a MIDI file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "synth/VoiceAllocator.h"

namespace tallisk {

constexpr uint32_t TICKS_PER_QUARTER = 96;
constexpr uint32_t TICKS_PER_STEP = TICKS_PER_QUARTER / 4;  // a sixteenth note
constexpr uint32_t STEPS_PER_BAR = 16;                      // 4/4 throughout
constexpr uint32_t TICKS_PER_BAR = TICKS_PER_STEP * STEPS_PER_BAR;

// A mistake in the score, with the line or pattern it was found in.
struct ScoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a line or a pattern is played.
struct Touch {
    uint8_t velocity = 96;
    uint8_t accent = 118;  // '>' before a note of a line, 'X' in a pattern
    uint8_t ghost = 56;    // 'o' in a pattern
    float gate = 0.9f;     // the sounding part of each note's written length
    int transpose = 0;     // semitones added to every key
};

class Score {
public:
    void tempo(uint32_t tick, uint32_t microsPerQuarter);
    void timeSignature(uint32_t tick, uint8_t numerator, uint8_t denominatorPower);
    void program(int channel, uint32_t tick, uint8_t program);
    void controller(int channel, uint32_t tick, uint8_t number, uint8_t value);
    // One controller event per step from `from` (value `start`) to `to` (value `end`).
    void ramp(int channel, uint32_t from, uint32_t to, uint8_t number, uint8_t start, uint8_t end);
    void note(int channel, uint32_t tick, uint32_t length, int key, uint8_t velocity);

    // Plays a line from `tick` and returns the tick after it. Tokens, separated by blanks:
    // a note "e4:2" (pitch name, octave 4 holding middle C, length in sixteenths that carries
    // over to the next token; "c#4", "bb3"), a chord "a3+c4+e4:16", a rest "r:4"; a leading
    // '>' accents a note, a trailing '~' holds it for its whole length (legato); '|' checks
    // that a bar ends there.
    uint32_t line(int channel, uint32_t tick, std::string_view text, const Touch& touch = {});
    // Plays a step pattern from `tick`, one character per sixteenth, and returns the tick after
    // it: 'x' `key`, 'X' accented, 'o' a ghost note, 'O' an octave up, 'F' a fifth up, 'L' an
    // octave down, '-' holds the note before for one more step, '.' rests; blanks and '|'
    // only separate groups for the eye.
    uint32_t steps(int channel, uint32_t tick, std::string_view pattern, int key, const Touch& touch = {});

    // Note-ons so far on `channel`.
    int notesOn(int channel) const { return noteCount[channel]; }

    // A format 1 file: track 0 the tempo map, then one track per channel that has events,
    // every track ending at `endTick`.
    std::vector<uint8_t> midiFile(uint32_t endTick) const;

private:
    struct Event {
        uint32_t tick;
        int rank;  // at one tick: note-offs, then programs and controllers, then note-ons
        uint32_t order;
        std::vector<uint8_t> bytes;
    };
    void add(int track, uint32_t tick, int rank, std::vector<uint8_t> bytes);

    std::vector<Event> tracks[NUM_CHANNELS + 1];  // 0 the tempo map, 1 + c channel c
    int noteCount[NUM_CHANNELS] = {};
    uint32_t nextOrder = 0;
};

}  // namespace tallisk
