// The blocker's block loops: mono, stereo, and two stereo blockers in one pass, for one
// buffer or several side by side.
#include "dsp/DcBlocker.h"

#include <cstring>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

// Lanes: left and right of one buffer, then of the next. Each lane does the scalar step.
inline Float4 loadPairs(const float* a, const float* b)
{
    return __builtin_shufflevector(load<Float2>(a), load<Float2>(b), 0, 1, 2, 3);
}

inline void storePairs(float* a, float* b, Float4 v)
{
    store(a, Float2(__builtin_shufflevector(v, v, 0, 1)));
    store(b, Float2(__builtin_shufflevector(v, v, 2, 3)));
}

using LaneState = DcBlocker::State<Float4>;

LaneState stateOf(const DcBlocker& a, const DcBlocker& b)
{
    LaneState s;
    a.putPair(s, 0);
    b.putPair(s, 2);
    return s;
}

void storeState(const LaneState& s, DcBlocker& a, DcBlocker& b)
{
    a.storePair(s, 0);
    b.storePair(s, 2);
}

// 2V buffers, two to a vector.
template <int V>
void chains(DcBlocker* const* first, DcBlocker* const* second, float* const* buffers, int frames)
{
    const float r = rateConstants.dcCoefficient;
    LaneState a[V], b[V];
    for (int v = 0; v < V; ++v) {
        a[v] = stateOf(*first[2 * v], *first[2 * v + 1]);
        b[v] = stateOf(*second[2 * v], *second[2 * v + 1]);
    }
    for (int i = 0; i < frames; ++i)
        for (int v = 0; v < V; ++v) {
            float* p = buffers[2 * v] + 2 * i;
            float* q = buffers[2 * v + 1] + 2 * i;
            storePairs(p, q, DcBlocker::step(DcBlocker::step(loadPairs(p, q), a[v], r), b[v], r));
        }
    for (int v = 0; v < V; ++v) {
        storeState(a[v], *first[2 * v], *first[2 * v + 1]);
        storeState(b[v], *second[2 * v], *second[2 * v + 1]);
    }
}

} // namespace

void DcBlocker::processMono(const float* input, float* output, int count)
{
    const float r = rateConstants.dcCoefficient;
    State<float> s = left;
    for (int i = 0; i < count; ++i)
        output[i] = step(input[i], s, r);
    left = s;
}

void DcBlocker::processStereo(const float* input, float* output, int frames)
{
    const float c = rateConstants.dcCoefficient;
    DcBlocker s = *this;
    for (int i = 0; i < frames; ++i) {
        float l = input[2 * i], r = input[2 * i + 1];
        s.stepStereo(l, r, c);
        output[2 * i] = l;
        output[2 * i + 1] = r;
    }
    *this = s;
}

void DcBlocker::processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames)
{
    const float c = rateConstants.dcCoefficient;
    DcBlocker a = first, b = second;
    for (int i = 0; i < frames; ++i) {
        float l = buffer[2 * i], r = buffer[2 * i + 1];
        a.stepStereo(l, r, c);
        b.stepStereo(l, r, c);
        buffer[2 * i] = l;
        buffer[2 * i + 1] = r;
    }
    first = a;
    second = b;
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
