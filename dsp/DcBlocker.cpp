// The blocker's block loops: mono, stereo, and two stereo blockers in one pass, for one
// buffer or several side by side.
#include "dsp/DcBlocker.h"

#include <cstring>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

// Lanes: left and right of one buffer, then of the next. Each lane does the scalar step.
typedef float Pair __attribute__((vector_size(8)));
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes loadPairs(const float* a, const float* b)
{
    Pair x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return __builtin_shufflevector(x, y, 0, 1, 2, 3);
}

inline void storePairs(float* a, float* b, Lanes v)
{
    const Pair x = __builtin_shufflevector(v, v, 0, 1), y = __builtin_shufflevector(v, v, 2, 3);
    std::memcpy(a, &x, sizeof x);
    std::memcpy(b, &y, sizeof y);
}

struct LaneState {
    Lanes in, out;

    static LaneState of(const DcBlocker& a, const DcBlocker& b)
    {
        return {Lanes{a.prevIn, a.prevInRight, b.prevIn, b.prevInRight},
                Lanes{a.prevOut, a.prevOutRight, b.prevOut, b.prevOutRight}};
    }
    void store(DcBlocker& a, DcBlocker& b) const
    {
        a.prevIn = in[0];
        a.prevInRight = in[1];
        b.prevIn = in[2];
        b.prevInRight = in[3];
        a.prevOut = out[0];
        a.prevOutRight = out[1];
        b.prevOut = out[2];
        b.prevOutRight = out[3];
    }
    Lanes step(Lanes x, float r)
    {
        const Lanes t = r * out - in;
        const Lanes y = ((t + x) + DENORMAL_BIAS) - DENORMAL_BIAS;
        in = x;
        out = y;
        return y;
    }
};

// 2V buffers, two to a vector.
template <int V>
void chains(DcBlocker* const* first, DcBlocker* const* second, float* const* buffers, int frames)
{
    const float r = rateConstants.dcCoefficient;
    LaneState a[V], b[V];
    for (int v = 0; v < V; ++v) {
        a[v] = LaneState::of(*first[2 * v], *first[2 * v + 1]);
        b[v] = LaneState::of(*second[2 * v], *second[2 * v + 1]);
    }
    for (int i = 0; i < frames; ++i)
        for (int v = 0; v < V; ++v) {
            float* p = buffers[2 * v] + 2 * i;
            float* q = buffers[2 * v + 1] + 2 * i;
            storePairs(p, q, b[v].step(a[v].step(loadPairs(p, q), r), r));
        }
    for (int v = 0; v < V; ++v) {
        a[v].store(*first[2 * v], *first[2 * v + 1]);
        b[v].store(*second[2 * v], *second[2 * v + 1]);
    }
}

} // namespace

void DcBlocker::processMono(const float* input, float* output, int count)
{
    const float r = rateConstants.dcCoefficient;
    float in = prevIn, out = prevOut;
    for (int i = 0; i < count; ++i)
        output[i] = step(input[i], in, out, r);
    prevIn = in;
    prevOut = out;
}

void DcBlocker::processStereo(const float* input, float* output, int frames)
{
    const float r = rateConstants.dcCoefficient;
    Stereo s = Stereo::of(*this);
    for (int i = 0; i < frames; ++i) {
        float left = input[2 * i], right = input[2 * i + 1];
        s.step(left, right, r);
        output[2 * i] = left;
        output[2 * i + 1] = right;
    }
    s.store(*this);
}

void DcBlocker::processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames)
{
    const float r = rateConstants.dcCoefficient;
    Stereo a = Stereo::of(first), b = Stereo::of(second);
    for (int i = 0; i < frames; ++i) {
        float left = buffer[2 * i], right = buffer[2 * i + 1];
        a.step(left, right, r);
        b.step(left, right, r);
        buffer[2 * i] = left;
        buffer[2 * i + 1] = right;
    }
    a.store(first);
    b.store(second);
}

void DcBlocker::processStereoChains(DcBlocker* const* first, DcBlocker* const* second, float* const* buffers,
                                    int count, int frames)
{
    constexpr int GROUP = 8;
    for (int k = 0; k < count; k += GROUP) {
        const int g = count - k < GROUP ? count - k : GROUP;
        DcBlocker* a[GROUP];
        DcBlocker* b[GROUP];
        float* x[GROUP];
        for (int i = 0; i < g; ++i) {
            a[i] = first[k + i];
            b[i] = second[k + i];
            x[i] = buffers[k + i];
        }
        // An odd buffer shares its vector with a stand-in whose results nobody keeps.
        DcBlocker spareFirst, spareSecond;
        float spare[2 * MAX_FRAME_LENGTH] = {};
        if (g % 2 != 0) {
            a[g] = &spareFirst;
            b[g] = &spareSecond;
            x[g] = spare;
        }
        switch ((g + 1) / 2) {
        case 1: chains<1>(a, b, x, frames); break;
        case 2: chains<2>(a, b, x, frames); break;
        case 3: chains<3>(a, b, x, frames); break;
        default: chains<4>(a, b, x, frames); break;
        }
    }
}
