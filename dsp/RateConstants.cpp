// Sample-rate constants, each rounded to single precision as it is computed.
#include "dsp/RateConstants.h"

#include <cmath>

namespace tallisk {

RateConstants rateConstants;

int32_t frameLengthFor(int32_t sampleRate)
{
    // Ties go to even: 22050 Hz gives 64.5 and so 64.
    return int32_t(std::lrint(float(sampleRate) * 128.0f / float(DEFAULT_SAMPLE_RATE) + 0.5f));
}

void setSampleRate(int32_t sampleRate)
{
    const float rate = float(sampleRate);
    RateConstants& k = rateConstants;
    k.pitchScale = PITCH_REFERENCE * 2147483648.0f / rate;
    k.rateScale = float(DEFAULT_SAMPLE_RATE) / rate;
    const float w = (1.0f / rate) * 6.2831854820251465f * 150.0f;
    k.shelfSin = float(std::sin(double(w)));
    k.shelfCos = float(std::cos(double(w)));
    k.frameLength = frameLengthFor(sampleRate);
    k.frameRecip = 1.0f / float(k.frameLength);
    k.dcCoefficient = 1.0f - 126.0f / rate;
}

}  // namespace tallisk
