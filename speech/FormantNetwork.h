// The sounding half of speech: turns a row blend into a synthesis parameter set and runs the
// speech channel's signal through seven resonators, two high-pass stages and an output
// resonator, the parameters in use ramping to that set over each rendered frame.
#pragma once

#include <cstdint>

#include "speech/SpeechShared.h"

namespace tallisk {

// Offsets in a synthesis parameter set after the seven resonator triples.
constexpr int PARAM_GAIN_AV = 21;  // voicing, on the channel signal
constexpr int PARAM_GAIN_AH = 22;  // aspiration, on the first noise value
constexpr int PARAM_GAIN_AF = 23;  // frication, on the second noise value
constexpr int PARAM_GAIN_AB = 24;  // bypass
static_assert(PARAM_GAIN_AB == SPEECH_PARAM_COUNT - 1);

// Two-pole resonator state; its coefficients are read where they are ramped.
struct ResonatorState {
    const float* coefficients;  // A, B, C
    float y1;
    float y2;
};

// The record starts cleared by its owner; the decoded phoneme frames must be in place.
class FormantNetwork {
public:
    static void setSampleRate(uint32_t rate);
    // A formant scale of 1 and the output resonator; the parameter sets come from reset.
    void init();
    // Both parameter sets on the pause row; the filter histories and the noise stay.
    void reset();
    // Value 0..127, 64 for the table's frequencies; heard from the next setTarget.
    void setFormantScale(int32_t value);
    // Parameters for row `cur`, moved toward row `from` by t (0 gives `cur` exactly).
    void setTarget(int32_t cur, int32_t from, float t);
    // Interleaved stereo, count samples; both sides become the speech output of the left side.
    void render(float* buffer, int32_t count);

    float current[SPEECH_PARAM_COUNT] = {};
    float target[SPEECH_PARAM_COUNT] = {};
    ResonatorState resonators[SPEECH_RESONATORS] = {};
    float srcPrev = 0;
    float formantScale = 0;
    uint32_t noiseSeed = 0;
    float noiseLowpass = 0;
    float highPass1 = 0;
    float highPass2 = 0;
    ResonatorState outputResonator = {};
};

}  // namespace tallisk
