// The lanes run the voice's stages one after another over a block of voices. A stage whose
// mode differs between lanes runs once for each mode present, and each lane keeps only the
// result of its own mode: every lane sees exactly its voice's operations, in their order,
// one rounding each, so the output is the scalar render's to the bit.
#include "synth/voice/VoiceLanes.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "synth/voice/DspMath.h"

// Vector values pass between this file's own functions only, so their calling convention
// under one instruction set or another does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Everything that takes or gives a vector is inlined into the block render, so that no vector
// crosses a call between code built for different vector units.
#define LANE_INLINE inline __attribute__((always_inline))

constexpr int L = VoiceLanes::LANES;
typedef float vf __attribute__((vector_size(4 * L)));
typedef uint32_t vu __attribute__((vector_size(4 * L)));
typedef int32_t vi __attribute__((vector_size(4 * L)));
typedef double vd __attribute__((vector_size(8 * L)));

constexpr float TWO_PI = 6.2831854820251465f;
constexpr float HALF_PI = 1.5707963705062866f;
constexpr float PI = 3.1415927410125732f;
constexpr float THREE_HALF_PI = 4.71238899230957f;
const float LADDER_SOFT_LIMIT = std::bit_cast<float>(0x3E2AAAABu);

constexpr double ATAN_LOW_NUM = 0.43157974;
constexpr double ATAN_HIGH_NUM = 0.431597974;
constexpr double ATAN_D1 = 0.76443945;
constexpr double ATAN_D2 = 0.05831938;
constexpr double ATAN_HALF_PI = 1.5707963267948966;

LANE_INLINE vf load(const float* p)
{
    vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

LANE_INLINE void store(float* p, vf v) { std::memcpy(p, &v, sizeof v); }

// Lane l set where bit l of bits is.
LANE_INLINE vi laneMask(uint32_t bits)
{
    vi m;
    for (int l = 0; l < L; ++l)
        m[l] = (bits >> l) & 1 ? -1 : 0;
    return m;
}

template <class Get>
LANE_INLINE vf gatherFloat(Get get)
{
    vf v;
    for (int l = 0; l < L; ++l)
        v[l] = get(l);
    return v;
}

template <class Get>
LANE_INLINE vu gatherUint(Get get)
{
    vu v;
    for (int l = 0; l < L; ++l)
        v[l] = get(l);
    return v;
}

// Double operations rounded to float, as mulD/addD do for one value.
LANE_INLINE vf toFloat(vd x) { return __builtin_convertvector(x, vf); }
LANE_INLINE vd toDouble(vf x) { return __builtin_convertvector(x, vd); }

// Unsigned a < b through the signed compare every vector unit has.
LANE_INLINE vi below(vu a, vu b) { return (vi)(a ^ 0x80000000u) < (vi)(b ^ 0x80000000u); }

LANE_INLINE vf unit(vu phase) { return (vf)((phase >> 9) | 0x3F800000u) - 1.0f; }

LANE_INLINE vf series(vf y2)
{
    vf t = toFloat(-0.00018542 * toDouble(y2));
    t = toFloat(0.0083143 + toDouble(t));
    t = y2 * t;
    t = toFloat(-0.16666 + toDouble(t));
    return y2 * t;
}

LANE_INLINE bool anyLane(vi m)
{
    uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any != 0;
}

LANE_INLINE vf fabsLanes(vf x) { return (vf)((vu)x & 0x7FFFFFFFu); }

// std::trunc: below 2^23 the truncating conversion, with the sign kept for -0; from 2^23 on
// (and for inf and NaN) the value itself.
LANE_INLINE vf truncLanes(vf q)
{
    const vf t = __builtin_convertvector(__builtin_convertvector(q, vi), vf);
    const vf signedT = (vf)((vu)t | ((vu)q & 0x80000000u));
    return fabsLanes(q) < 8388608.0f ? signedT : q;
}

LANE_INLINE vf sineLanes(vf x)
{
    vf r = x - TWO_PI * truncLanes(x / TWO_PI);
    r = r < 0.0f ? r + TWO_PI : r;
    const vf y = r <= HALF_PI ? r : (r <= THREE_HALF_PI ? PI - r : r - TWO_PI);
    return y * (1.0f + series(y * y));
}

LANE_INLINE vf arctanLanes(vf x)
{
    const vf one = gatherFloat([](int) { return 1.0f; });
    const vf s = x < 0.0f ? -one : one;
    const vf a = fabsLanes(x);
    const vf a2 = a * a;
    const vf lowNum = 1.0f + toFloat(ATAN_LOW_NUM * toDouble(a2));
    const vf lowDen = 1.0f + a2 * toFloat(ATAN_D1 + toDouble(toFloat(ATAN_D2 * toDouble(a2))));
    const vf low = s * a * lowNum / lowDen;
    const vf highNum = a * toFloat(ATAN_HIGH_NUM + toDouble(a2));
    const vf highDen = toFloat(ATAN_D2 + toDouble(a2 * toFloat(ATAN_D1 + toDouble(a2))));
    const vf high = s * toFloat(ATAN_HALF_PI - toDouble(highNum / highDen));
    const vf huge = s * float(ATAN_HALF_PI);
    return a < 1.0f ? low : (a >= 4294967296.0f ? huge : high);
}

// rows[i][l] to rows[l][i].
LANE_INLINE void transpose(vf* rows)
{
    static_assert(L == 8);
    vf t[L], u[L];
    for (int i = 0; i < L; i += 2) {
        t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < L; i += 4)
        for (int k = 0; k < 2; ++k) {
            u[i + k] = __builtin_shufflevector(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + k + 2] = __builtin_shufflevector(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // u[0] holds columns 0 and 4 of rows 0..3, u[2] columns 1 and 5, u[1] 2 and 6, u[3] 3 and 7.
    constexpr int column[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
        const int c = column[k];
        rows[k] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[k + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// ---- oscillators ----

template <bool Ring>
LANE_INLINE vf combine(vf b, vf v)
{
    if constexpr (Ring)
        return b * v;
    else
        return b + v;
}

template <int32_t Mode>
LANE_INLINE vf crossingValue(vi s, vf g, vf c, vf d, vf invD, vf a, vf b, vf p, vf q, vf pu, vf u);

template <int32_t Mode, bool Ring>
LANE_INLINE void shapeLanes(Oscillator* const* osc, vi active, float* work, int n)
{
    vf g, c, d, invD, a, b, p, q;
    vu threshold, phase, step;
    vi direct;
    for (int l = 0; l < L; ++l) {
        const Oscillator& o = *osc[l];
        g[l] = o.gain;
        d[l] = phaseToUnit(o.phaseStep);
        c[l] = phaseToUnit(o.colorThreshold);
        uint32_t t = o.colorThreshold;
        a[l] = b[l] = p[l] = q[l] = invD[l] = 0.0f;
        if constexpr (Mode == OSC_TRISAW) {
            a[l] = -g[l] / (1.0f - c[l]);
            b[l] = g[l] / c[l];
            if (c[l] == 0.0f)
                t = 0;
        }
        if (d[l] == 0.0f) {
            direct[l] = -1;
        } else {
            direct[l] = 0;
            invD[l] = 1.0f / d[l];
            if constexpr (Mode == OSC_PULSE) {
                p[l] = (2.0f * c[l] - 2.0f) * g[l] / d[l] + g[l];
                q[l] = 2.0f * c[l] * g[l] / d[l] - g[l];
            }
        }
        threshold[l] = t;
        phase[l] = o.phase;
        step[l] = o.phaseStep;
    }
    vi prevBelow = below(phase - step, threshold);
    vi wrapped = below(phase, step);
    for (int j = 0; j < n; ++j) {
        const vi under = below(phase, threshold);
        // Without crossings a lane takes the part its phase lies in.
        const vi pb = direct ? under : prevBelow;
        const vi w = wrapped & ~direct;
        const vi s = (pb & 4) | (w & 2) | (under & 1);
        const vf pu = unit(phase);
        const vf u = pu - c;
        const vf x = load(work + j * L);
        vf v;
        // Cases 2, 3, 4 and 7: a wrap, unless the phase also rose out of the low part (6),
        // or that rise alone (4).
        if (!anyLane(w ^ (pb & ~under))) {
            // No lane crosses the colour point or the cycle's start: each takes its part.
            if constexpr (Mode == OSC_TRISAW)
                v = g + (under ? b : a) * (2.0f * u - d);
            else
                v = under ? g : -g;
        } else {
            v = crossingValue<Mode>(s, g, c, d, invD, a, b, p, q, pu, u);
        }
        store(work + j * L, active ? combine<Ring>(x, v) : x);
        const vu next = phase + step;
        wrapped = below(next, phase);
        prevBelow = under;
        phase = next;
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            osc[l]->phase = phase[l];
}

template <int32_t Mode>
LANE_INLINE vf crossingValue(vi s, vf g, vf c, vf d, vf invD, vf a, vf b, vf p, vf q, vf pu, vf u)
{
    vf v06, v15, v4, v3, v2, v7;
    if constexpr (Mode == OSC_TRISAW) {
        const vf tu = 2.0f * u;
        v06 = g + a * (tu - d);
        v15 = g + b * (tu - d);
        const vf ud = u - d;
        v4 = g + (a * (u * u) - b * (ud * ud)) * invD;
        const vf e = 1.0f + u - d;
        v3 = g - (a * (e * e) - b * (u * u) + g) * invD;
        const vf m = tu + 1.0f - d;
        const vf oneMinusD = 1.0f - d;
        v2 = g - (g + a * m * oneMinusD) * invD;
        v7 = g - (g + b * m * oneMinusD) * invD;
    } else {
        v06 = -g;
        v15 = g;
        v4 = 2.0f * (c - pu) * g * invD + g;
        v3 = 2.0f * pu * g * invD - g;
        v2 = q;
        v7 = p;
    }
    vf v = v7;
    v = ((s == 0) | (s == 6)) ? v06 : v;
    v = ((s == 1) | (s == 5)) ? v15 : v;
    v = s == 4 ? v4 : v;
    v = s == 3 ? v3 : v;
    v = s == 2 ? v2 : v;
    return v;
}

template <bool Ring>
LANE_INLINE void sineOscLanes(Oscillator* const* osc, vi active, float* work, int n)
{
    const vf g = gatherFloat([&](int l) { return osc[l]->gain; });
    vu phase = gatherUint([&](int l) { return osc[l]->phase; });
    const vu step = gatherUint([&](int l) { return osc[l]->phaseStep; });
    for (int j = 0; j < n; ++j) {
        vu t = phase + 0x40000000u;
        t = t ^ (vu)((vi)t < 0);
        const vf onePlusW = (vf)(0x3F800000u | (t >> 8));
        const vf y = onePlusW * PI - THREE_HALF_PI;
        const vf v = g * y * (1.0f + series(y * y));
        const vf x = load(work + j * L);
        store(work + j * L, active ? combine<Ring>(x, v) : x);
        phase += step;
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            osc[l]->phase = phase[l];
}

template <bool Ring>
LANE_INLINE void noiseOscLanes(Oscillator* const* osc, vi active, float* work, int n)
{
    const vf g = gatherFloat([&](int l) { return osc[l]->gain; });
    const vf f = gatherFloat([&](int l) { return osc[l]->noiseFrequency; });
    const vf r = gatherFloat([&](int l) { return osc[l]->noiseDamping; });
    vu seed = gatherUint([&](int l) { return osc[l]->noiseSeed; });
    vf low = gatherFloat([&](int l) { return osc[l]->noiseLow; });
    vf band = gatherFloat([&](int l) { return osc[l]->noiseBand; });
    for (int j = 0; j < n; ++j) {
        seed = seed * NOISE_MULTIPLIER + NOISE_INCREMENT;
        const vf noise = 2.0f * unit(seed) - 1.0f;
        low = low + f * band;
        const vf h = noise - r * band - low;
        band = band + f * h;
        const vf v = g * ((h + low) * r + band);
        const vf x = load(work + j * L);
        store(work + j * L, active ? combine<Ring>(x, v) : x);
    }
    for (int l = 0; l < L; ++l)
        if (active[l]) {
            osc[l]->noiseSeed = seed[l];
            osc[l]->noiseLow = low[l];
            osc[l]->noiseBand = band[l];
        }
}

template <bool Ring>
LANE_INLINE void fmOscLanes(Oscillator* const* osc, vi active, float* work, int n)
{
    const vf g = gatherFloat([&](int l) { return osc[l]->gain; });
    vu phase = gatherUint([&](int l) { return osc[l]->phase; });
    const vu step = gatherUint([&](int l) { return osc[l]->phaseStep; });
    for (int j = 0; j < n; ++j) {
        const vf x = load(work + j * L);
        const vf v = g * sineLanes((x * 2.0f + (1.0f + unit(phase))) * TWO_PI);
        store(work + j * L, active ? (Ring ? x * v : v) : x);
        phase += step;
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            osc[l]->phase = phase[l];
}

template <bool Ring>
LANE_INLINE void oscillatorMode(int32_t mode, Oscillator* const* osc, vi active, float* work, int n)
{
    switch (mode) {
    case OSC_TRISAW:
        shapeLanes<OSC_TRISAW, Ring>(osc, active, work, n);
        break;
    case OSC_PULSE:
        shapeLanes<OSC_PULSE, Ring>(osc, active, work, n);
        break;
    case OSC_SINE:
        sineOscLanes<Ring>(osc, active, work, n);
        break;
    case OSC_NOISE:
        noiseOscLanes<Ring>(osc, active, work, n);
        break;
    case OSC_FM:
        fmOscLanes<Ring>(osc, active, work, n);
        break;
    default:
        break;
    }
}

// ---- filters ----

template <int32_t Mode>
LANE_INLINE void stateVariableLanes(Filter* const* filters, vi active, const float* in, float* out, int n)
{
    const float bias = DENORMAL_BIAS;
    const vf f = gatherFloat([&](int l) { return filters[l]->cutoff; });
    const vf q = gatherFloat([&](int l) { return filters[l]->damping; });
    vf low = gatherFloat([&](int l) { return filters[l]->low; });
    vf band = gatherFloat([&](int l) { return filters[l]->band; });
    for (int j = 0; j < n; ++j) {
        const vf x = load(in + j * L) + bias;
        low = low + f * band - bias;
        vf high = x - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = x - q * band - low;
        band = band + f * high;
        vf y;
        if constexpr (Mode == FILTER_LOWPASS)
            y = low;
        else if constexpr (Mode == FILTER_BANDPASS)
            y = band;
        else if constexpr (Mode == FILTER_HIGHPASS)
            y = high;
        else if constexpr (Mode == FILTER_NOTCH)
            y = high + low;
        else
            y = high + band + low;
        store(out + j * L, active ? y : load(out + j * L));
    }
    for (int l = 0; l < L; ++l)
        if (active[l]) {
            filters[l]->low = low[l];
            filters[l]->band = band[l];
        }
}

template <bool HighPass>
LANE_INLINE void ladderLanes(Filter* const* filters, vi active, const float* in, float* out, int n)
{
    const float bias = DENORMAL_BIAS;
    const vf p = gatherFloat([&](int l) { return filters[l]->poleGain; });
    const vf kp = gatherFloat([&](int l) { return filters[l]->poleFeedback; });
    const vf k = gatherFloat([&](int l) { return filters[l]->resonance; });
    vf s0 = gatherFloat([&](int l) { return filters[l]->ladder[0]; });
    vf s1 = gatherFloat([&](int l) { return filters[l]->ladder[1]; });
    vf s2 = gatherFloat([&](int l) { return filters[l]->ladder[2]; });
    vf s3 = gatherFloat([&](int l) { return filters[l]->ladder[3]; });
    vf s4 = gatherFloat([&](int l) { return filters[l]->ladder[4]; });
    for (int j = 0; j < n; ++j) {
        const vf x = load(in + j * L);
        for (int pass = 0; pass < 2; ++pass) {
            const vf u = (x + bias) - k * s4;
            const vf y1 = p * (u + s0) + kp * s1;
            const vf y2 = p * (s1 + y1) + kp * s2;
            const vf y3 = p * (s2 + y2) + kp * s3;
            vf y4 = p * (s3 + y3) + kp * s4;
            y4 = y4 - y4 * y4 * y4 * LADDER_SOFT_LIMIT - bias;
            s0 = x;
            s1 = y1;
            s2 = y2;
            s3 = y3;
            s4 = y4;
        }
        const vf y = HighPass ? x - s4 : s4;
        store(out + j * L, active ? y : load(out + j * L));
    }
    for (int l = 0; l < L; ++l)
        if (active[l]) {
            Filter& filter = *filters[l];
            filter.ladder[0] = s0[l];
            filter.ladder[1] = s1[l];
            filter.ladder[2] = s2[l];
            filter.ladder[3] = s3[l];
            filter.ladder[4] = s4[l];
        }
}

LANE_INLINE void filterMode(int32_t mode, Filter* const* filters, vi active, const float* in, float* out, int n)
{
    switch (mode) {
    case FILTER_BYPASS:
        if (in != out)
            for (int j = 0; j < n; ++j)
                store(out + j * L, active ? load(in + j * L) : load(out + j * L));
        break;
    case FILTER_LOWPASS:
        stateVariableLanes<FILTER_LOWPASS>(filters, active, in, out, n);
        break;
    case FILTER_BANDPASS:
        stateVariableLanes<FILTER_BANDPASS>(filters, active, in, out, n);
        break;
    case FILTER_HIGHPASS:
        stateVariableLanes<FILTER_HIGHPASS>(filters, active, in, out, n);
        break;
    case FILTER_NOTCH:
        stateVariableLanes<FILTER_NOTCH>(filters, active, in, out, n);
        break;
    case FILTER_PEAK:
        stateVariableLanes<FILTER_PEAK>(filters, active, in, out, n);
        break;
    case FILTER_LADDER_LOW:
        ladderLanes<false>(filters, active, in, out, n);
        break;
    case FILTER_LADDER_HIGH:
        ladderLanes<true>(filters, active, in, out, n);
        break;
    }
}

// ---- the block ----

// Which filter a routing runs at a stage, and whether it writes the second work buffer.
struct FilterStage {
    int filter;  // -1: none
    bool toWork2;
};

FilterStage filterStage(int32_t routing, int stage)
{
    switch (routing) {
    case ROUTING_PARALLEL:
        // Filter 2 reads the oscillators before filter 1 overwrites them.
        return stage == 0 ? FilterStage{1, true} : FilterStage{0, false};
    case ROUTING_SINGLE:
        return stage == 0 ? FilterStage{0, false} : FilterStage{-1, false};
    default:
        return FilterStage{stage, false};
    }
}

inline int32_t oscKey(const Oscillator& o) { return (o.mode & 7) | (o.ringMod & 1) << 3; }

// Built for AVX2 as well, chosen when the processor has it: the lanes' arithmetic is the same
// on every vector unit, only faster. GCC inlines the stages into each build; clang (the fuzz
// build) cannot, so it builds the default one only, as SONG_LANES_DEFAULT_ONLY does for a
// check of that build against the golden renders.
#if defined(__clang__) || defined(SONG_LANES_DEFAULT_ONLY)
#define LANES_FOR_EACH_UNIT
#else
#define LANES_FOR_EACH_UNIT __attribute__((target_clones("avx2", "default"), flatten))
#endif

LANES_FOR_EACH_UNIT void renderBlock(Voice* const* voices, int count, int n, float* const* out, VoiceLanes& lanes)
{
    const uint32_t all = (1u << count) - 1;
    float* work1 = lanes.work1;
    float* work2 = lanes.work2;
    for (int i = 0; i < n * L; ++i)
        work1[i] = 0.0f;

    // Lanes past count run on zeroed stand-ins whose results nobody keeps.
    Oscillator idleOsc[OSCILLATOR_COUNT];
    Filter idleFilter[2];
    Oscillator* osc[L];
    Filter* filters[L];

    for (int k = 0; k < OSCILLATOR_COUNT; ++k) {
        for (int l = 0; l < L; ++l)
            osc[l] = l < count ? &voices[l]->oscillators[k] : &idleOsc[k];
        uint32_t left = all;
        while (left != 0) {
            const int first = std::countr_zero(left);
            const int32_t key = oscKey(*osc[first]);
            uint32_t group = 0;
            for (int l = first; l < count; ++l)
                if ((left >> l & 1) && oscKey(*osc[l]) == key)
                    group |= 1u << l;
            left &= ~group;
            const vi active = laneMask(group);
            if (key & 8)
                oscillatorMode<true>(key & 7, osc, active, work1, n);
            else
                oscillatorMode<false>(key & 7, osc, active, work1, n);
        }
    }

    for (int stage = 0; stage < 2; ++stage) {
        FilterStage at[L];
        uint32_t left = 0;
        for (int l = 0; l < count; ++l) {
            at[l] = filterStage(voices[l]->filterRouting, stage);
            if (at[l].filter >= 0)
                left |= 1u << l;
        }
        while (left != 0) {
            const int first = std::countr_zero(left);
            const FilterStage lead = at[first];
            const int32_t mode = voices[first]->filters[lead.filter].mode & 7;
            uint32_t group = 0;
            for (int l = first; l < count; ++l)
                if ((left >> l & 1) && at[l].filter == lead.filter && at[l].toWork2 == lead.toWork2 &&
                    (voices[l]->filters[at[l].filter].mode & 7) == mode)
                    group |= 1u << l;
            left &= ~group;
            for (int l = 0; l < L; ++l)
                filters[l] = (group >> l & 1) ? &voices[l]->filters[lead.filter] : &idleFilter[lead.filter];
            filterMode(mode, filters, laneMask(group), work1, lead.toWork2 ? work2 : work1, n);
        }
    }

    uint32_t parallel = 0;
    for (int l = 0; l < count; ++l)
        if (voices[l]->filterRouting == ROUTING_PARALLEL)
            parallel |= 1u << l;
    if (parallel != 0) {
        const vi active = laneMask(parallel);
        const vf g1 = gatherFloat([&](int l) { return l < count ? voices[l]->filter1Gain : 0.0f; });
        const vf g2 = gatherFloat([&](int l) { return l < count ? voices[l]->filter2Gain : 0.0f; });
        for (int j = 0; j < n; ++j) {
            const vf s1 = load(work1 + j * L);
            store(work1 + j * L, active ? s1 * g1 + load(work2 + j * L) * g2 : s1);
        }
    }

    uint32_t overdrive = 0;
    for (int l = 0; l < count; ++l) {
        Distortion& distortion = voices[l]->distortion;
        const int32_t mode = distortion.mode & 15;
        if (mode == DIST_OVERDRIVE) {
            overdrive |= 1u << l;
        } else if (mode != DIST_OFF) {
            // The rarer shapes run on their own, on the lane copied out and back.
            float* s = lanes.scratch;
            for (int j = 0; j < n; ++j)
                s[j] = work1[j * L + l];
            distortion.processMono(s, s, n);
            for (int j = 0; j < n; ++j)
                work1[j * L + l] = s[j];
        }
    }
    if (overdrive != 0) {
        const vi active = laneMask(overdrive);
        vf gain, offset, outGain;
        for (int l = 0; l < L; ++l) {
            const Distortion* d = l < count ? &voices[l]->distortion : nullptr;
            gain[l] = d != nullptr ? d->inputGain : 0.0f;
            offset[l] = d != nullptr ? d->offset : 0.0f;
            outGain[l] = d != nullptr ? d->outputGain : 0.0f;
        }
        for (int j = 0; j < n; ++j) {
            const vf x = load(work1 + j * L);
            store(work1 + j * L, active ? arctanLanes(x * gain + offset) * outGain : x);
        }
    }

    // DC blocker, then the amplitude ramp and the pan; even a silent voice adds the bias.
    const float r = rateConstants.dcCoefficient;
    const float bias = DENORMAL_BIAS;
    vf prevIn = gatherFloat([&](int l) { return l < count ? voices[l]->dcBlocker.prevIn : 0.0f; });
    vf prevOut = gatherFloat([&](int l) { return l < count ? voices[l]->dcBlocker.prevOut : 0.0f; });
    vf amplitude = gatherFloat([&](int l) { return l < count ? voices[l]->amplitude : 0.0f; });
    const vf step = gatherFloat([&](int l) { return l < count ? voices[l]->amplitudeStep : 0.0f; });
    const vf panLeft = gatherFloat([&](int l) { return l < count ? voices[l]->panLeft : 0.0f; });
    const vf panRight = gatherFloat([&](int l) { return l < count ? voices[l]->panRight : 0.0f; });
    for (int j = 0; j < n; ++j) {
        const vf x = load(work1 + j * L);
        const vf t = r * prevOut - prevIn;
        const vf y = ((t + x) + bias) - bias;
        prevIn = x;
        prevOut = y;
        const vf s = y * amplitude;
        amplitude += step;
        store(work1 + j * L, s * panLeft + bias);
        store(work2 + j * L, s * panRight + bias);
    }
    // From lanes to each voice's interleaved stereo: eight samples at a time by transposing.
    int j = 0;
    for (; j + L <= n; j += L) {
        vf left[L], right[L];
        for (int i = 0; i < L; ++i) {
            left[i] = load(work1 + (j + i) * L);
            right[i] = load(work2 + (j + i) * L);
        }
        transpose(left);
        transpose(right);
        for (int l = 0; l < count; ++l) {
            store(out[l] + 2 * j, __builtin_shufflevector(left[l], right[l], 0, 8, 1, 9, 2, 10, 3, 11));
            store(out[l] + 2 * j + L, __builtin_shufflevector(left[l], right[l], 4, 12, 5, 13, 6, 14, 7, 15));
        }
    }
    for (; j < n; ++j)
        for (int l = 0; l < count; ++l) {
            out[l][2 * j] = work1[j * L + l];
            out[l][2 * j + 1] = work2[j * L + l];
        }
    for (int l = 0; l < count; ++l) {
        voices[l]->dcBlocker.prevIn = prevIn[l];
        voices[l]->dcBlocker.prevOut = prevOut[l];
        voices[l]->amplitude = amplitude[l];
    }
}

} // namespace

bool VoiceLanes::fits(const Voice& voice)
{
    for (const Oscillator& o : voice.oscillators) {
        const int32_t mode = o.mode & 7;
        if (mode == OSC_AUX_A || mode == OSC_AUX_B)
            return false;
    }
    return voice.filters[0].stride == 1 && voice.filters[1].stride == 1;
}

uint32_t VoiceLanes::shapeKey(const Voice& voice)
{
    uint32_t key = 0;
    for (const Oscillator& o : voice.oscillators)
        key = key << 4 | uint32_t(oscKey(o));
    key = key << 2 | uint32_t(voice.filterRouting == ROUTING_PARALLEL ? 2 : voice.filterRouting == ROUTING_SINGLE ? 0 : 1);
    key = key << 3 | uint32_t(voice.filters[0].mode & 7);
    key = key << 3 | uint32_t(voice.filters[1].mode & 7);
    key = key << 4 | uint32_t(voice.distortion.mode & 15);
    return key;
}

void VoiceLanes::render(Voice* const* voices, int count, int n, float* const* out)
{
    renderBlock(voices, count, n, out, *this);
}

void VoiceLanes::addInto(const float* from, float* to, int values)
{
    int i = 0;
    for (; i + L <= values; i += L)
        store(to + i, load(from + i) + load(to + i));
    for (; i < values; ++i)
        to[i] = from[i] + to[i];
}
