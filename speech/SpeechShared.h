// What the one speech synthesizer shares beyond its record: the decoded phoneme frames, the
// output resonator and the values of the sample rate.
#pragma once

#include "speech/PhonemeTables.h"

namespace tallisk {

constexpr int SPEECH_RESONATORS = 7;
constexpr int RESONATOR_COEFFICIENTS = 3;  // A, B, C
// A synthesis parameter set: the seven resonator triples, then four source gains.
constexpr int SPEECH_PARAM_COUNT = SPEECH_RESONATORS * RESONATOR_COEFFICIENTS + 4;

struct SpeechShared {
    float outputResonator[RESONATOR_COEFFICIENTS];
    float twoPiOverRate;
    float negPiOverRate;
    float phonemeFrames[PHONEME_ROWS][PHONEME_COLUMNS];
    float increments[SPEECH_PARAM_COUNT];
};

inline SpeechShared speechShared;

}  // namespace tallisk
