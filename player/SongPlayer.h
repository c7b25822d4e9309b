// The one song player: its song image, sequencer and synthesizer.
#pragma once

#include <cstdint>

#include "player/Sequencer.h"
#include "player/SongImage.h"
#include "synth/Synth.h"

class SongPlayer {
public:
    // Records the image's layout; false if a block exceeds its limit.
    bool parse(const uint8_t* image) { return song.parse(image); }
    // Rewinds the sequencer and, once a sample rate is set, starts the synthesizer afresh
    // with the song's patches, global settings and speech texts.
    void reset();
    // One sequencer step; its MIDI buffer goes to the synthesizer.
    void step();
    uint32_t nextInterval() { return sequencer.nextInterval(); }

    SongImage song;
    Sequencer sequencer;
    uint32_t samplesToNext = 0;
    Synth synth;
};
