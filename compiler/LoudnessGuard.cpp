// True-peak measurement of a render and the master gain that keeps it under the ceiling.
#include "compiler/LoudnessGuard.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "player/SongPlayer.h"
#include "synth/Patch.h"

namespace tallisk {

namespace {

constexpr int PHASES = 4;
constexpr int COMPRESSOR_DETECTION = GLOBAL_COMPRESSOR + 0;
constexpr int COMPRESSOR_STEREO = GLOBAL_COMPRESSOR + 1;
constexpr int COMPRESSOR_AUTO_GAIN = GLOBAL_COMPRESSOR + 2;
constexpr int COMPRESSOR_THRESHOLD = GLOBAL_COMPRESSOR + 4;
constexpr int COMPRESSOR_RATIO = GLOBAL_COMPRESSOR + 5;
constexpr int COMPRESSOR_OUTPUT_GAIN = GLOBAL_COMPRESSOR + 8;
constexpr double DB_PER_STEP = 20.0 * 0.30102999566398120 / 16.0;  // a sixteenth of an octave
constexpr size_t RENDER_BLOCK = 4096;

// Windowed-sinc kernels for the three points between two samples, each summing to one.
struct Kernels {
    double taps[PHASES][TRUE_PEAK_TAPS];
    Kernels()
    {
        const double pi = 3.14159265358979323846;
        for (int p = 1; p < PHASES; ++p) {
            const double f = double(p) / PHASES;
            double sum = 0;
            for (int j = 0; j < TRUE_PEAK_TAPS; ++j) {
                const double u = f - double(j - (TRUE_PEAK_TAPS / 2 - 1));  // from sample n0 + j - 15 to n0 + f
                const double sinc = std::sin(pi * u) / (pi * u);
                const double window = std::cos(pi * u / (TRUE_PEAK_TAPS + 2));
                taps[p][j] = sinc * window * window;
                sum += taps[p][j];
            }
            for (double& t : taps[p])
                t /= sum;
        }
    }
};

const Kernels KERNELS;

} // namespace

void TruePeakMeter::add(const float* frames, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        for (int side = 0; side < 2; ++side) {
            float* h = history_[side];
            std::copy(h + 1, h + TAPS, h);
            const float x = frames[2 * i + size_t(side)];
            h[TAPS - 1] = x;
            const double magnitude = std::fabs(double(x));
            measure_.samplePeak = std::max(measure_.samplePeak, magnitude);
            measure_.truePeak = std::max(measure_.truePeak, magnitude);
            if (magnitude > 1.0)
                ++measure_.clamped;
            // Between the middle two; quiet stretches cannot peak near the loudest sample.
            const int mid = TAPS / 2;
            if (filled_ < TAPS || std::max(std::fabs(h[mid - 1]), std::fabs(h[mid])) < 0.5 * measure_.truePeak)
                continue;
            for (int p = 1; p < PHASES; ++p) {
                double y = 0;
                for (int j = 0; j < TAPS; ++j)
                    y += KERNELS.taps[p][j] * h[j];
                measure_.truePeak = std::max(measure_.truePeak, std::fabs(y));
            }
        }
        filled_ = std::min(filled_ + 1, TAPS);
    }
}

PeakMeasure measureRender(const std::vector<uint8_t>& image, uint32_t sampleRate, double tailSeconds)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(image.data(), sampleRate, error))
        return {};
    player->play(0);
    TruePeakMeter meter;
    std::vector<float> block(2 * RENDER_BLOCK);
    for (uint64_t left = player->lengthFrames; left > 0;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(left, RENDER_BLOCK));
        player->render(block.data(), k, 0);
        meter.add(block.data(), k);
        left -= k;
    }
    for (uint64_t left = uint64_t(tailSeconds * sampleRate); left > 0;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(left, RENDER_BLOCK));
        player->synth.render(block.data(), int32_t(k), nullptr, 0);
        meter.add(block.data(), k);
        left -= k;
    }
    // Flush the interpolator past the last sample.
    const float silence[TRUE_PEAK_TAPS] = {};
    meter.add(silence, TRUE_PEAK_TAPS / 2);
    return meter.result();
}

int masterGainByte(const std::vector<uint8_t>& globals)
{
    if (globals.size() <= size_t(COMPRESSOR_OUTPUT_GAIN) || globals[COMPRESSOR_DETECTION] == 0)
        return 64;
    return globals[COMPRESSOR_OUTPUT_GAIN];
}

double masterGainDb(int byte) { return (byte - 64) * DB_PER_STEP; }

bool gainByteFor(double db, int& byte)
{
    const long b = 64 + std::lround(db / DB_PER_STEP);
    byte = int(std::clamp<long>(b, 0, 127));
    return b == byte;
}

void setMasterGain(std::vector<uint8_t>& globals, int byte)
{
    if (globals[COMPRESSOR_DETECTION] == 0) {
        // Peak detection on each side: linked peak, the starting mode, would start from no gain.
        globals[COMPRESSOR_DETECTION] = 1;
        globals[COMPRESSOR_STEREO] = 1;
        globals[COMPRESSOR_RATIO] = 0;
        globals[COMPRESSOR_THRESHOLD] = 127;
    }
    // With auto gain the output gain would also undo the threshold; the level stays as set.
    globals[COMPRESSOR_AUTO_GAIN] = 0;
    globals[COMPRESSOR_OUTPUT_GAIN] = uint8_t(byte);
}

int guardedGainByte(const PeakMeasure& measure, int current)
{
    if (!(measure.truePeak > 0))
        return current;
    const double headroom = TRUE_PEAK_CEILING_DB - TRUE_PEAK_MARGIN_DB - 20.0 * std::log10(measure.truePeak);
    return int(std::clamp<double>(current + std::floor(headroom / DB_PER_STEP), 0, 127));
}

}  // namespace tallisk
