// Envelope generator stepped once per control frame: linear attack, exponential decay,
// sustain drift and release, on the 0..128 scale of the parameters it modulates.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/DspMath.h"

namespace tallisk {

constexpr int32_t ENV_OFF = 0;      // silent; for envelope 1 this ends the voice
constexpr int32_t ENV_ATTACK = 1;
constexpr int32_t ENV_DECAY = 2;
constexpr int32_t ENV_SUSTAIN = 3;
constexpr int32_t ENV_RELEASE = 4;

constexpr float ENV_FULL = 128.0f;
// 2^-13: a falling level at or below this switches the envelope off.
constexpr float ENV_FLOOR = std::bit_cast<float>(0x39000000u);

// attack, decay, sustain, sustain time, release, gain
constexpr int ENVELOPE_PARAM_COUNT = 6;

class Envelope {
public:
    // Leaves level alone: a voice re-initialised while sounding keeps its envelope levels.
    void init() { state = ENV_OFF; }
    // block: the six parameters, each 0..128. Coefficients only.
    void setParams(const float* block);
    // fromZero: full key sync restarts the attack from level 0, otherwise from where it is.
    void noteOn(bool fromZero);
    // One frame; gate is true from note-on until note-off.
    void tick(bool gate);

    float output = 0;  // level * gain
    int32_t state = ENV_OFF;
    float level = 0;
    float attackStep = 0;
    float decayFactor = 0;
    float sustainLevel = 0;
    float sustainFactor = 0;
    float releaseFactor = 0;
    float gain = 0;
    // setParams's last exponentials, keyed on their arguments.
    Memo<pow2> attackMemo;
    Memo<expRange11> decayMemo;
    Memo<pow2> sustainMemo;
    Memo<expRange11> releaseMemo;
};

}  // namespace tallisk
