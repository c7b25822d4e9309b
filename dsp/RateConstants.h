// Values derived once from the sample rate, shared by every unit of the process.
#pragma once

#include <bit>
#include <cstdint>

namespace tallisk {

// Songs are mixed at this rate; at any other their filters, effects and levels differ.
constexpr uint32_t DEFAULT_SAMPLE_RATE = 44100;
constexpr int MAX_FRAME_LENGTH = 280;  // capacity of every work buffer, in samples
constexpr int MAX_SAMPLE_RATE = 96468; // the highest rate whose frame fits MAX_FRAME_LENGTH

// 261.6255798339844 Hz: the frequency of pitch 72.
inline const float PITCH_REFERENCE = std::bit_cast<float>(0x4382D013u);

struct RateConstants {
    float pitchScale = 0;     // PITCH_REFERENCE * 2^31 / sampleRate
    float rateScale = 0;      // 44100 / sampleRate
    float shelfSin = 0;       // sin and cos of the 150 Hz shelf frequency
    float shelfCos = 0;
    int32_t frameLength = 0;  // samples per control frame, 128 at 44100 Hz
    float frameRecip = 0;
    float dcCoefficient = 0;  // DC blocker pole
};

extern RateConstants rateConstants;

// Fills rateConstants; rates up to MAX_SAMPLE_RATE.
void setSampleRate(int32_t sampleRate);

// Samples per control frame at a rate, without touching rateConstants.
int32_t frameLengthFor(int32_t sampleRate);

}  // namespace tallisk
