// First-order DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], in place or not.
#pragma once

class DcBlocker {
public:
    void reset() { *this = DcBlocker{}; }
    void processMono(const float* input, float* output, int count);
    // Interleaved left, right; each side with its own state.
    void processStereo(const float* input, float* output, int frames);
    // processMono in place on each of `n` blockers and buffers, interleaved so that the
    // recurrences overlap.
    // first.processStereo and then second.processStereo in place, in one pass.
    static void processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames);
    static void processMonoInPlace(DcBlocker* const* blockers, float* const* buffers, int n, int count);

    float prevIn = 0;    // mono, or left
    float prevOut = 0;
    float prevInRight = 0;
    float prevOutRight = 0;
};
