// The tests' way into a synthesizer's state, which nothing else may read or write.
#pragma once

#include "synth/Synth.h"

namespace tallisk {

struct SynthProbe {
    static SynthState& state(Synth& synth) { return synth.state_; }
    static const SynthState& state(const Synth& synth) { return synth.state_; }
};

}  // namespace tallisk
