// First-order DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], in place or not.
#pragma once

class DcBlocker {
public:
    void reset() { *this = DcBlocker{}; }
    void processMono(const float* input, float* output, int count);
    // Interleaved left, right; each side with its own state.
    void processStereo(const float* input, float* output, int frames);

    float prevIn = 0;    // mono, or left
    float prevOut = 0;
    float prevInRight = 0;
    float prevOutRight = 0;
};
