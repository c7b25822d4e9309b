// Low-frequency oscillator stepped once per control frame: five waveforms, key sync and a
// one-cycle envelope mode, scaled onto the modulation range.
#pragma once

#include <cstdint>

#include "dsp/DspMath.h"

namespace tallisk {

constexpr int32_t LFO_SAW = 0;
constexpr int32_t LFO_TRIANGLE = 1;
constexpr int32_t LFO_SQUARE = 2;
constexpr int32_t LFO_SINE = 3;
constexpr int32_t LFO_SAMPLE_HOLD = 4;  // 5 to 7 act as the saw

constexpr int32_t LFO_POSITIVE = 0;
constexpr int32_t LFO_NEGATIVE = 1;
constexpr int32_t LFO_BIPOLAR = 2;  // any other polarity acts as positive

// mode, key sync, envelope mode, rate, phase, polarity, amplify
constexpr int LFO_PARAM_COUNT = 7;

// Where an envelope-mode LFO rests after its one cycle.
constexpr uint32_t LFO_HOLD_PHASE = 0xFFFFFFFFu;

class Lfo {
public:
    // Phase to 0 and a fresh sample-and-hold seed (see NoiseSeed.h).
    void init();
    // block: the seven parameters, each 0..128. Leaves phase, lastPhase, randomValue and
    // output alone.
    void setParams(const float* block);
    // With key sync, restart at the start phase and make sample-and-hold draw at the next tick.
    void noteOn();
    // One frame: output from the current phase, then advance.
    void tick();

    float output = 0;
    int32_t mode = 0;  // mode AND 7 selects the waveform
    int32_t keySync = 0;
    int32_t envelopeMode = 0;
    uint32_t phaseStep = 0;
    uint32_t phase = 0;  // one cycle per 2^32
    uint32_t startPhase = 0;
    float amplify = 0;
    float offset = 0;
    uint32_t randomValue = 0;  // noise state and held value
    uint32_t lastPhase = 0;
    Memo<expRange10> rateMemo;  // setParams's last exponential, keyed on its argument
};

}  // namespace tallisk
