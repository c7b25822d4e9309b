// The master low cut and high cut: two one-pole filters per side.
#pragma once

#include "dsp/DcBlocker.h"
#include "synth/effects/Compressor.h"

namespace tallisk {

struct MasterFilter {
    float coefficient;
    float stateLeft;
    float stateRight;
};

// ((v + 1) / 128)^2 for a global parameter byte v.
float masterFilterCoefficient(float v);

// In place over count interleaved stereo samples: a one-pole high-pass (the low cut), then a
// one-pole low-pass (the high cut), which a coefficient of exactly 1.0 bypasses with its
// states standing still.
void processMasterFilters(MasterFilter& lowCut, MasterFilter& highCut, float* buffer, int count);

// The master chain after the global effects: blocker.processStereo, processMasterFilters and
// compressor.process in one pass, so that their recurrences overlap.
void processMasterBus(DcBlocker& blocker, MasterFilter& lowCut, MasterFilter& highCut, Compressor& compressor,
                      float* buffer, int count);

}  // namespace tallisk
