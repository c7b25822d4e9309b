// The mix report of `songtool render --meters`: peak and RMS of every channel's strip output
// and of the master over the whole render, and how many output samples reached the clamp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "synth/Synth.h"

namespace tallisk {

struct MixReport {
    struct Level {
        float peak = 0;
        double sumSquares = 0;
    };
    Level levels[NUM_CHANNELS + 1];  // the channels, then the master
    uint64_t frames = 0;             // master frames seen
    uint64_t clipped = 0;            // master samples at or beyond full scale

    // Starts collecting from the synthesizer's level tap.
    void attach(Synth& synth);
    void print(std::FILE* out) const;

    static void collect(void* context, int channel, const float* buffer, int count);
};

}  // namespace tallisk
