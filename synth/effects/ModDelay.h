// Stereo delay pair swept by a triangle LFO: each channel's chorus/flanger and the global delay.
#pragma once

#include <cstdint>

#include "dsp/DcBlocker.h"
#include "dsp/DspMath.h"

namespace tallisk {

constexpr int32_t CHORUS_LINE_LENGTH = 2048;
constexpr int32_t GLOBAL_DELAY_LINE_LENGTH = 32768;
static_assert((CHORUS_LINE_LENGTH & (CHORUS_LINE_LENGTH - 1)) == 0, "lines wrap by a mask");
static_assert((GLOBAL_DELAY_LINE_LENGTH & (GLOBAL_DELAY_LINE_LENGTH - 1)) == 0,
              "lines wrap by a mask");

// amount, feedback, left delay time, right delay time, LFO rate, depth, phase
constexpr int MOD_DELAY_PARAM_COUNT = 7;

class ModDelay {
public:
    // The two lines of lineMask + 1 floats each, lineMask + 1 a power of two; the storage
    // belongs to the caller and must outlive the unit.
    void attach(float* left, float* right, int32_t lineMask);
    // Lines to zero, write position and LFO to the start; parameters stay.
    void reset();
    // block: MOD_DELAY_PARAM_COUNT values, each 0..128. Never touches the lines, the write
    // position or the LFO phase.
    void setParams(const float* block);
    // Interleaved stereo, in place: dry plus wet.
    void processInsert(float* buffer, int count);
    // DcBlocker::processStereoChain(first, second) and then processInsert, in one pass, so
    // that the blockers' recurrences overlap with the delay's work; bypassed, the chain alone.
    void processInsert(float* buffer, int count, DcBlocker& first, DcBlocker& second);
    // A mono bus in, only the wet signal added into count interleaved stereo samples of out.
    void processSend(const float* bus, float* out, int count);

    float* bufferLeft = nullptr;
    float* bufferRight = nullptr;
    int32_t mask = 0;
    int32_t writePos = 0;
    int32_t delayLeft = 0;
    int32_t delayRight = 0;
    uint32_t lfoPhase = 0;
    uint32_t lfoStep = 0;
    uint32_t phaseOffset = 0;  // of the right line's sweep
    int32_t depth = 0;         // sweep depth, samples
    float feedback = 0;
    float dry = 0;
    float wet = 0;  // exactly 0 switches the unit off
    Memo<expRange10> rateMemo;  // setParams's last exponential, keyed on its argument

    // A wet gain of exactly 0: the unit leaves the signal alone.
    bool bypassed() const;
};

}  // namespace tallisk
