// Feed-forward compressor of the channel strips and the master chain: peak or RMS detection,
// linked or per side, look-ahead, attack and release smoothing, ratio and make-up gain.
#pragma once

#include <cstdint>

#include "dsp/DcBlocker.h"
#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace tallisk {

constexpr int COMPRESSOR_PARAM_COUNT = 9;
constexpr int LOOKAHEAD_FRAMES = 5700;  // stereo samples; look-ahead values up to 129 fit
constexpr int RMS_WINDOW = 8192;        // samples; a power of two, wrapped by a mask

static_assert((RMS_WINDOW & (RMS_WINDOW - 1)) == 0);

class Compressor {
public:
    static constexpr int32_t MODE_RMS = 1;     // else peak
    static constexpr int32_t MODE_STEREO = 2;  // each side detected on its own, else the mono mix
    static constexpr int32_t MODE_OFF = 4;     // bypass

    // Everything to zero, mode to peak stereo.
    void init();
    // block: detection, stereo, auto gain, look-ahead, threshold, ratio, attack, release,
    // output gain; each a byte value, 0..128 for a channel, 0..255 for the master.
    void setParams(const float* block);
    // Interleaved left, right, in place; count at most MAX_FRAME_LENGTH.
    void process(float* buffer, int count);
    // inputBlocker.processStereo and then process, in one pass, so that their recurrences
    // overlap; while the compressor is off, the blocker alone.
    void process(float* buffer, int count, DcBlocker& inputBlocker);

    int32_t mode = 0;
    int32_t lastMode = 0;  // a change of mode clears the detectors and the gains
    float invThreshold = 0;
    float ratio = 0;
    float outputGain = 0;
    float attack = 0;   // per-sample coefficient while the gain falls
    float release = 0;  // while it rises or holds
    int32_t lookAheadLength = 0;  // 0..LOOKAHEAD_FRAMES - 1; the path delays by one more
    int32_t lookAheadPos = 0;     // shared by both sides
    float gainLeft = 0;
    float gainRight = 0;
    float peakLeft = 0;  // linked detection uses the left state only
    float peakRight = 0;
    int32_t rmsPos = 0;
    float rmsSumLeft = 0;
    float rmsSumRight = 0;
    float lookAheadBuffer[2 * LOOKAHEAD_FRAMES] = {};  // input already times invThreshold
    float rmsBuffer[2 * RMS_WINDOW] = {};  // stereo: interleaved pairs; linked: first half, mono
    float levels[2 * MAX_FRAME_LENGTH] = {};  // scratch: this block's detected levels, left, right
    // setParams's last exponentials, keyed on their arguments.
    Memo<expRange10> thresholdMemo;
    Memo<pow2> outputGainMemo;
    Memo<pow2> attackMemo;
    Memo<pow2> releaseMemo;
};

}  // namespace tallisk
