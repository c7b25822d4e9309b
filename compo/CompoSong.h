// The song of the small program: its image, sequencer and synthesizer, played live and
// rendered into a 16-bit WAV file with the arithmetic of the full player, and nothing of the
// full player's checks, threads or error texts.
#pragma once

#include <cstdint>

#include "player/Sequencer.h"
#include "player/SongImage.h"
#include "synth/Synth.h"

namespace tallisk {

// One float sample as 16-bit PCM, as the WAV writer converts it.
int16_t compoPcm(float x);

using CompoProgress = void (*)(float fraction);

struct CompoSong {
    SongImage song;
    Sequencer sequencer;
    Synth synth;
    uint32_t samplesToNext = 0;
    uint32_t lengthMs = 0;
    uint32_t lengthFrames = 0;
    float block[2 * DEFAULT_SAMPLE_RATE / 8];
    int16_t pcmBlock[2 * DEFAULT_SAMPLE_RATE / 8];

    // The image was checked when it was packed.
    void open(const uint8_t* image);
    void restart();
    void stop() { sequencer.state = STATE_STOPPED; }
    // The last event has passed: what follows is the tails alone.
    bool ended() const { return sequencer.state != STATE_PLAYING; }
    // Live: interleaved stereo floats; silence once stopped.
    void render(float* buffer, uint32_t frames);
    // The whole song, no tail, into `path`, replaced only when complete.
    bool renderToFile(const char* path, CompoProgress progress);

private:
    void reset();
    void passFrames(uint32_t frames);
};

}  // namespace tallisk
