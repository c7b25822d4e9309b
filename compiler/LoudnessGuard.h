// The master level of a compiled song: its rendering is measured for the true peak (the
// peak between the samples too, as a converter reconstructs it), and the master output gain
// in the global block is set so that the song peaks just below a ceiling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallisk {

constexpr double TRUE_PEAK_CEILING_DB = -1.0;
// Below the ceiling by this much, since meters interpolate with filters of their own.
constexpr double TRUE_PEAK_MARGIN_DB = 0.2;
constexpr double GUARD_TAIL_SECONDS = 2.0;
constexpr int TRUE_PEAK_TAPS = 32;  // per interpolated point

struct PeakMeasure {
    double samplePeak = 0;  // linear, the largest sample magnitude
    double truePeak = 0;    // linear, four times oversampled
    uint64_t clamped = 0;   // samples a 16-bit file would clamp
};

// Streams stereo frames through a four times oversampling interpolator.
class TruePeakMeter {
public:
    void add(const float* frames, size_t count);
    PeakMeasure result() const { return measure_; }

private:
    static constexpr int TAPS = TRUE_PEAK_TAPS;
    float history_[2][TAPS] = {};
    int filled_ = 0;
    PeakMeasure measure_;
};

// Renders `image` from its start through its tail and measures the output.
PeakMeasure measureRender(const std::vector<uint8_t>& image, uint32_t sampleRate, double tailSeconds);

// The master gain lives in the global compressor's output gain, 16 steps to the octave, 64
// being unity; a bypassed compressor becomes a plain gain stage (peak detection on each side, ratio 0) so
// that its output gain applies.
int masterGainByte(const std::vector<uint8_t>& globals);
double masterGainDb(int byte);
// The nearest byte to `db`; false when it lies beyond what the byte holds.
bool gainByteFor(double db, int& byte);
void setMasterGain(std::vector<uint8_t>& globals, int byte);
// The largest gain byte, from `current`, that keeps `measure` at or below the ceiling.
int guardedGainByte(const PeakMeasure& measure, int current);

}  // namespace tallisk
