// The lanes run the voice's stages one after another over a batch of voices. Where a stage's
// mode differs between lanes, it runs once for each mode present, or works out every lane's
// own output and picks it; each lane keeps only its own result. So every lane sees exactly
// its voice's operations, in their order, one rounding each: the scalar render's output to
// the bit. The arithmetic itself is the units' own kernels, on vectors: this file only groups
// the voices by mode, gathers and scatters their state and transposes the outputs.
#include "synth/voice/VoiceLanes.h"

#include <bit>

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"

namespace {

constexpr int L = LANES;

static_assert(OSC_FM - OSC_TRISAW == LaneOccupancy::FM - LaneOccupancy::TRISAW);

// One pass of a stage over the lanes set in `lanes`.
DSP_INLINE void countPass([[maybe_unused]] LaneOccupancy::Stage stage, [[maybe_unused]] uint32_t lanes)
{
#ifdef SONG_LANE_STATS
    ++VoiceLanes::occupancy.passes[stage];
    VoiceLanes::occupancy.lanes[stage] += uint64_t(std::popcount(lanes));
#endif
}

// ---- oscillators ----

using waveform::combine;

// Where an oscillator pass reads and writes: the lanes inA of one batch's buffer a, and for
// a pair, the lanes inB of a second batch's buffer b, none of them the same lane as one in
// inA. Each lane of the pass is the voice at that lane of the batch it comes from, so that
// voices of one mode in two part-filled batches share a pass.
template <bool Pair>
struct PassWork {
    struct Values {
        VecF a, b;
    };

    float* a;
    float* b;
    VecI inA, inB;

    DSP_INLINE VecI active() const { return Pair ? inA | inB : inA; }

    DSP_INLINE Values read(int j) const
    {
        Values x;
        x.a = load(a + j * L);
        if constexpr (Pair)
            x.b = load(b + j * L);
        return x;
    }

    // What each lane of the pass finds in its own buffer.
    DSP_INLINE VecF input(const Values& x) const
    {
        if constexpr (Pair)
            return inB ? x.b : x.a;
        else
            return x.a;
    }

    // y into the pass's lanes, the others of each buffer as they were.
    DSP_INLINE void write(int j, const Values& x, VecF y) const
    {
        store(a + j * L, inA ? y : x.a);
        if constexpr (Pair)
            store(b + j * L, inB ? y : x.b);
    }
};

// The OR of the lanes of v.
DSP_INLINE uint32_t orLanes(VecU v)
{
    v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v[0];
}

// The triangle-saw and the pulse. Most samples cross nothing: every sample first takes the
// part its phase lies in, without a branch, and the few samples of a lane whose interval
// crosses the colour point or the cycle's start are then worked out again on their own, from
// the phase they had. A branch per sample on "does any lane cross" would be taken at random
// every few samples once eight lanes share it.
template <int32_t Mode, bool Ring, class Work>
DSP_INLINE void waveLanes(Oscillator* const* osc, const Work& work, int n)
{
    const VecI active = work.active();
    waveform::Coefs<float> each[L];
    VecU threshold;
    for (int l = 0; l < L; ++l) {
        uint32_t t;
        each[l] = waveform::coefsOf<Mode>(*osc[l], t);
        threshold[l] = t;
    }
    const auto k = gatherRecord<waveform::Coefs<VecF>>([&](int l) { return each[l]; });
    // A lane whose step reads as d = 0 takes the part its phase lies in, as the scalar
    // loop without crossings does: it never crosses.
    const VecI crossing = active & ~(k.d == 0.0f);
    const VecU start = gatherField<VecU>(osc, &Oscillator::phase);
    const VecU step = gatherField<VecU>(osc, &Oscillator::phaseStep);
    // Bit 8 i + l of crossings[j / 4] where lane l crosses at sample j = 4 (j / 4) + i.
    alignas(32) float values[MAX_FRAME_LENGTH * L];
    uint32_t crossings[MAX_FRAME_LENGTH / 4 + 1];
    const VecU laneBit = gather<VecU>([](int l) { return 1u << l; }) & (VecU)crossing;
    VecU phase = start;
    VecI prevBelow = below(phase - step, threshold);
    VecI wrapped = below(phase, step);
    for (int j = 0; j < n; j += 4) {
        VecU bits = {};
#pragma GCC unroll 8
        for (int i = 0; i < 4; ++i) {
            const VecI under = below(phase, threshold);
            // Cases 2, 3, 4 and 7: a wrap, unless the phase also rose out of the low part (6),
            // or that rise alone (4).
            const VecI crosses = wrapped ^ (prevBelow & ~under);
            bits |= (VecU)crosses & (laneBit << (8 * i));
            store(values + (j + i) * L, waveform::partValue<Mode>(k, under, phaseToUnit(phase) - k.c));
            const VecU next = phase + step;
            wrapped = below(next, phase);
            prevBelow = under;
            phase = next;
        }
        crossings[j / 4] = orLanes(bits);
    }
    // Samples past n were worked out in the last group of four, into values' spare room, but
    // only the first n count.
    if (n % 4 != 0)
        crossings[n / 4] &= (1u << (8 * (n % 4))) - 1;
    for (int g = 0; g * 4 < n; ++g)
        for (uint32_t bits = crossings[g]; bits != 0; bits &= bits - 1) {
            const int bit = std::countr_zero(bits);
            const int j = 4 * g + bit / 8, l = bit % 8;
            const uint32_t p = start[l] + uint32_t(j) * step[l];
            const uint32_t t = threshold[l], d = step[l];
            const unsigned s = 4u * (p - d < t) + 2u * (p < d) + (p < t);
            values[j * L + l] = waveform::crossingValue<Mode>(each[l], s, phaseToUnit(p));
        }
    for (int j = 0; j < n; ++j) {
        const auto x = work.read(j);
        work.write(j, x, combine<Ring, false>(work.input(x), load(values + j * L)));
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            osc[l]->phase = start[l] + uint32_t(n) * step[l];
}

// The sine and FM modes.
template <int32_t Mode, bool Ring, class Work>
DSP_INLINE void phaseOscLanes(Oscillator* const* osc, const Work& work, int n)
{
    const VecI active = work.active();
    const VecF g = gatherField<VecF>(osc, &Oscillator::gain);
    VecU phase = gatherField<VecU>(osc, &Oscillator::phase);
    const VecU step = gatherField<VecU>(osc, &Oscillator::phaseStep);
    for (int j = 0; j < n; ++j) {
        const auto values = work.read(j);
        const VecF x = work.input(values);
        work.write(j, values, combine<Ring, OSC_MODES[Mode].replaces>(x, waveform::phaseValue<Mode>(g, x, phase)));
        phase += step;
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            osc[l]->phase = phase[l];
}

template <bool Ring, class Work>
DSP_INLINE void noiseOscLanes(Oscillator* const* osc, const Work& work, int n)
{
    const VecI active = work.active();
    const VecF g = gatherField<VecF>(osc, &Oscillator::gain);
    const auto c = gatherRecord<waveform::NoiseCoefs<VecF>>([&](int l) { return osc[l]->noise; });
    auto s = gatherRecord<waveform::NoiseState<VecF, VecU>>([&](int l) { return osc[l]->noiseState; });
    for (int j = 0; j < n; ++j) {
        const auto x = work.read(j);
        work.write(j, x, combine<Ring, false>(work.input(x), waveform::noiseValue(g, c, s)));
    }
    for (int l = 0; l < L; ++l)
        if (active[l])
            takeLane(s, l, osc[l]->noiseState);
}

template <bool Ring, class Work>
DSP_INLINE void oscillatorMode(int32_t mode, Oscillator* const* osc, const Work& work, int n)
{
    // The aux modes never reach the lanes (VoiceLanes::fits).
    withOscillatorMode(mode, [&]<int32_t Mode>() {
        constexpr OscillatorKernel kernel = OSC_MODES[Mode].kernel;
        if constexpr (kernel == KERNEL_WAVE)
            waveLanes<Mode, Ring>(osc, work, n);
        else if constexpr (kernel == KERNEL_PHASE)
            phaseOscLanes<Mode, Ring>(osc, work, n);
        else if constexpr (kernel == KERNEL_NOISE)
            noiseOscLanes<Ring>(osc, work, n);
    });
}

// ---- filters ----

// Where each lane of a filter pass writes: its own output of the family, into work1 in place
// or, for the parallel routing's first stage, into work2.
struct FilterLanes {
    Filter* filters[L];
    VecI active;
    VecI toWork2;
    VecI pick[StateVariable::PEAK];  // state-variable: each output but the peak; ladder: [0] high
};

// Both buffers keep what a lane does not write.
DSP_INLINE void storeFilterOutput(const FilterLanes& f, bool anyToWork2, float* work1, float* work2, int j, VecF y)
{
    store(work1 + j * L, (f.active & ~f.toWork2) ? y : load(work1 + j * L));
    if (anyToWork2)
        store(work2 + j * L, (f.active & f.toWork2) ? y : load(work2 + j * L));
}

// One batch's lanes of a family through a frame, a sample at a time. The chains of several
// batches and both families run in one loop: their recurrences are independent, so that the
// processor overlaps them. Each lane still sees only its own filter's operations.
struct ChainBuffers {
    const FilterLanes* lanes;
    float* work1;
    float* work2;

    DSP_INLINE Filter* const* bind(const FilterLanes* at, float* w1, float* w2)
    {
        lanes = at;
        work1 = w1;
        work2 = w2;
        return at->filters;
    }
};

// A family's kernel and where each filter keeps its records.
template <class K, auto CoefsOf, auto StateOf>
struct Family {
    using Kernel = K;
    using Coefs = typename Kernel::template Coefs<VecF>;
    using State = typename Kernel::template State<VecF>;
    static constexpr auto COEFS = CoefsOf;
    static constexpr auto STATE = StateOf;
};
using StateVariableFamily = Family<StateVariable, &Filter::svfCoefs, &Filter::svfState>;
using LadderFamily = Family<Ladder, &Filter::ladderCoefs, &Filter::ladderState>;

template <class Family, bool AnyToWork2>
struct FilterChain : ChainBuffers {
    typename Family::Coefs c;
    typename Family::State s;

    DSP_INLINE void begin(const FilterLanes* at, float* w1, float* w2)
    {
        Filter* const* filters = bind(at, w1, w2);
        c = gatherRecord<typename Family::Coefs>([&](int l) { return filters[l]->*Family::COEFS; });
        s = gatherRecord<typename Family::State>([&](int l) { return filters[l]->*Family::STATE; });
    }

    DSP_INLINE void step(int j)
    {
        const VecF y = Family::Kernel::step(c, s, load(work1 + j * L), lanes->pick);
        storeFilterOutput(*lanes, AnyToWork2, work1, work2, j, y);
    }

    DSP_INLINE void end() const
    {
        for (int l = 0; l < L; ++l)
            if (lanes->active[l])
                takeLane(s, l, lanes->filters[l]->*Family::STATE);
    }
};

// The batches of a filter stage that have lanes in a family, with their buffers.
struct FamilyBatches {
    const FilterLanes* lanes[VoiceLanes::MAX_BATCHES];
    float* work1[VoiceLanes::MAX_BATCHES];
    float* work2[VoiceLanes::MAX_BATCHES];
    bool toWork2[VoiceLanes::MAX_BATCHES];
    int count = 0;

    void add(const FilterLanes* at, float* w1, float* w2, bool w2Used)
    {
        lanes[count] = at;
        work1[count] = w1;
        work2[count] = w2;
        toWork2[count++] = w2Used;
    }
};

// S state-variable and D ladder chains, from the families' batches `s` and `d` on. A batch
// with lanes of both families is in both; each chain writes its own lanes only.
template <int S, int D, bool AnyToWork2>
DSP_INLINE void filterChains(const FamilyBatches& svf, int s, const FamilyBatches& ladder, int d, int n)
{
    FilterChain<StateVariableFamily, AnyToWork2> a[S > 0 ? S : 1];
    FilterChain<LadderFamily, AnyToWork2> b[D > 0 ? D : 1];
    for (int i = 0; i < S; ++i)
        a[i].begin(svf.lanes[s + i], svf.work1[s + i], svf.work2[s + i]);
    for (int i = 0; i < D; ++i)
        b[i].begin(ladder.lanes[d + i], ladder.work1[d + i], ladder.work2[d + i]);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < S; ++i)
            a[i].step(j);
        for (int i = 0; i < D; ++i)
            b[i].step(j);
    }
    for (int i = 0; i < S; ++i)
        a[i].end();
    for (int i = 0; i < D; ++i)
        b[i].end();
}

template <int S, int D>
DSP_INLINE void filterChains(bool anyToWork2, const FamilyBatches& svf, int s, const FamilyBatches& ladder, int d,
                              int n)
{
    if (anyToWork2)
        filterChains<S, D, true>(svf, s, ladder, d, n);
    else
        filterChains<S, D, false>(svf, s, ladder, d, n);
}

// Up to this many chains of each family share one loop. The ladder's recurrence is several
// times longer than the state-variable's: the state-variable chains run in the ladder's
// shadow, and more of them at once fill the time their own recurrence leaves.
// The sanitizers' builds and clang's would need minutes and gigabytes to compile every
// combination of so many chains: they take two at a time, which the results do not see.
#if !defined(__OPTIMIZE__) || defined(__clang__) || defined(__SANITIZE_ADDRESS__)
constexpr int SVF_CHAINS = 2;
#else
constexpr int SVF_CHAINS = 8;
#endif
constexpr int LADDER_CHAINS = 2;

template <int S, int D>
DSP_INLINE void filterChainsOf(int ns, int nd, bool any, const FamilyBatches& svf, int s, const FamilyBatches& ladder,
                               int d, int n)
{
    if constexpr (S > 0) {
        if (ns < S)
            return filterChainsOf<S - 1, D>(ns, nd, any, svf, s, ladder, d, n);
    }
    if constexpr (D > 0) {
        if (nd < D)
            return filterChainsOf<S, D - 1>(ns, nd, any, svf, s, ladder, d, n);
    }
    filterChains<S, D>(any, svf, s, ladder, d, n);
}

// Both families of a stage, several batches of each at a time in one loop.
DSP_INLINE void filterStagePasses(const FamilyBatches& svf, const FamilyBatches& ladder, int n)
{
    int s = 0, d = 0;
    while (s < svf.count || d < ladder.count) {
        const int ns = svf.count - s < SVF_CHAINS ? svf.count - s : SVF_CHAINS;
        const int nd = ladder.count - d < LADDER_CHAINS ? ladder.count - d : LADDER_CHAINS;
        bool any = false;
        for (int i = 0; i < ns; ++i)
            any = any || svf.toWork2[s + i];
        for (int i = 0; i < nd; ++i)
            any = any || ladder.toWork2[d + i];
        filterChainsOf<SVF_CHAINS, LADDER_CHAINS>(ns, nd, any, svf, s, ladder, d, n);
        s += ns;
        d += nd;
    }
}

// ---- the batch ----

inline int32_t oscKey(const Oscillator& o) { return (o.mode & 7) | (o.ringMod & 1) << 3; }

// Built for AVX2 and for AVX-512 (x86-64-v4: its mask registers save much of the select
// work) as well, chosen when the processor has them: the lanes' arithmetic is the same
// on every vector unit, only faster. GCC inlines the stages into each build; clang (the fuzz
// build) cannot, so it builds the default one only, as SONG_LANES_DEFAULT_ONLY does for a
// check of that build against the golden renders, and SONG_LANES_UP_TO_AVX2 leaves out the
// AVX-512 one so that a processor that has it runs the AVX2 one. Under ThreadSanitizer the
// choosing code would run before the sanitizer is ready.
#if defined(__clang__) || defined(SONG_LANES_DEFAULT_ONLY) || defined(__SANITIZE_THREAD__)
#define LANES_FOR_EACH_UNIT
#elif defined(SONG_LANES_UP_TO_AVX2)
#define LANES_FOR_EACH_UNIT __attribute__((target_clones("avx2", "default"), flatten))
#else
#define LANES_FOR_EACH_UNIT __attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), flatten))
#endif

template <class Work>
DSP_INLINE void oscillatorPass(int32_t key, Oscillator* const* osc, const Work& work, int n)
{
    if (key & 8)
        oscillatorMode<true>(key & 7, osc, work, n);
    else
        oscillatorMode<false>(key & 7, osc, work, n);
}

// The oscillators of every batch into its work1. Each oscillator's passes run over the voices
// whose oscillator has the same mode, whatever the rest of their modes: a mode's lanes in one
// batch and those in another that leave them free share a pass.
DSP_INLINE void oscillatorStage(Voice* const* voices, const int* counts, int batches, int n, float* const* work1)
{
    constexpr int MAX_BATCHES = VoiceLanes::MAX_BATCHES;
    constexpr int KEYS = 16;
    for (int b = 0; b < batches; ++b)
        for (int i = 0; i < n * L; ++i)
            work1[b][i] = 0.0f;

    // Lanes without a voice of the pass's mode run on zeroed stand-ins whose results nobody
    // keeps.
    Oscillator idleOsc[OSCILLATOR_COUNT];
    for (int k = 0; k < OSCILLATOR_COUNT; ++k) {
        // The lanes of each key in each batch.
        uint32_t lanes[KEYS][MAX_BATCHES] = {};
        uint32_t present = 0;
        for (int b = 0; b < batches; ++b)
            for (int l = 0; l < counts[b]; ++l) {
                const int32_t key = oscKey(voices[b * L + l]->oscillators[k]);
                lanes[key][b] |= 1u << l;
                present |= 1u << key;
            }
        // Off makes no pass.
        present &= ~(1u << OSC_OFF | 1u << (OSC_OFF | 8));
        for (; present != 0; present &= present - 1) {
            const int32_t key = std::countr_zero(present);
            uint32_t* in = lanes[key];
            for (int a = 0; a < batches; ++a) {
                if (in[a] == 0)
                    continue;
                int pair = a + 1;
                while (pair < batches && (in[pair] == 0 || (in[pair] & in[a]) != 0))
                    ++pair;
                countPass(LaneOccupancy::Stage((key & 7) - OSC_TRISAW), in[a] | (pair < batches ? in[pair] : 0));
                Oscillator* osc[L];
                for (int l = 0; l < L; ++l)
                    osc[l] = in[a] >> l & 1                             ? &voices[a * L + l]->oscillators[k]
                             : pair < batches && (in[pair] >> l & 1) ? &voices[pair * L + l]->oscillators[k]
                                                                      : &idleOsc[k];
                if (pair < batches) {
                    oscillatorPass(key, osc, PassWork<true>{work1[a], work1[pair], laneMask(in[a]), laneMask(in[pair])}, n);
                    in[pair] = 0;
                } else {
                    oscillatorPass(key, osc, PassWork<false>{work1[a], nullptr, laneMask(in[a]), VecI{}}, n);
                }
                in[a] = 0;
            }
        }
    }
}

// The lanes of one batch in a filter stage, by family.
struct FilterStageLanes {
    FilterLanes svf{};
    FilterLanes ladder{};
    uint32_t svfBits = 0, ladderBits = 0, copyBits = 0, toWork2Bits = 0;
};

DSP_INLINE void sortFilterStage(Voice* const* voices, int count, int stage, Filter* idle, FilterStageLanes& at)
{
    FilterLanes& svf = at.svf;
    FilterLanes& ladder = at.ladder;
    for (int l = 0; l < L; ++l) {
        const FilterStage where = l < count ? filterStage(voices[l]->filterRouting, stage) : FilterStage{-1, false};
        Filter* filter = where.filter >= 0 ? &voices[l]->filters[where.filter] : idle;
        svf.filters[l] = ladder.filters[l] = filter;
        if (where.filter < 0)
            continue;
        const FilterMode mode = filter->processing();
        const uint32_t bit = 1u << l;
        if (where.toWork2)
            at.toWork2Bits |= bit;
        switch (mode.family) {
        case FAMILY_BYPASS:
            if (where.toWork2)
                at.copyBits |= bit;
            break;
        case FAMILY_LADDER:
            at.ladderBits |= bit;
            ladder.pick[0][l] = mode.output != 0 ? -1 : 0;
            break;
        case FAMILY_STATE_VARIABLE:
            at.svfBits |= bit;
            for (int k = 0; k < StateVariable::PEAK; ++k)
                svf.pick[k][l] = mode.output == k ? -1 : 0;
            break;
        }
    }
    svf.toWork2 = ladder.toWork2 = laneMask(at.toWork2Bits);
    svf.active = laneMask(at.svfBits);
    ladder.active = laneMask(at.ladderBits);
}

// The DC blocker, then the amplitude ramp and the pan, of one batch: work1 becomes the left
// side and work2 the right.
struct OutputChain {
    float* work1;
    float* work2;
    DcBlocker::State<VecF> dc;
    OutputRamp<VecF> ramp;

    DSP_INLINE void begin(Voice* const* voices, int count, float* w1, float* w2)
    {
        work1 = w1;
        work2 = w2;
        // Lanes without a voice run on zeros.
        dc = gatherRecord<DcBlocker::State<VecF>>(
            [&](int l) { return l < count ? voices[l]->dcBlocker.left : DcBlocker::State<float>{}; });
        ramp = gatherRecord<OutputRamp<VecF>>([&](int l) { return l < count ? voices[l]->ramp : OutputRamp<float>{}; });
    }

    DSP_INLINE void sample(int j, float r)
    {
        VecF left, right;
        ramp.apply(DcBlocker::step(load(work1 + j * L), dc, r), left, right);
        store(work1 + j * L, left);
        store(work2 + j * L, right);
    }

    DSP_INLINE void end(Voice* const* voices, int count) const
    {
        for (int l = 0; l < count; ++l) {
            takeLane(dc, l, voices[l]->dcBlocker.left);
            voices[l]->ramp.amplitude = ramp.amplitude[l];
        }
    }
};

// B batches' output chains in one loop, so that their DC recurrences overlap.
template <int B>
DSP_INLINE void outputChains(Voice* const* voices, const int* counts, float* const* work1, float* const* work2, int n)
{
    const float r = rateConstants.dcCoefficient;
    OutputChain chain[B];
    for (int b = 0; b < B; ++b)
        chain[b].begin(voices + b * L, counts[b], work1[b], work2[b]);
    for (int j = 0; j < n; ++j)
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b)
            chain[b].sample(j, r);
    for (int b = 0; b < B; ++b)
        chain[b].end(voices + b * L, counts[b]);
}

// From lanes to each voice's interleaved stereo.
DSP_INLINE void storeOutputs(int count, int n, float* const* out, const float* work1, const float* work2)
{
    // Eight samples at a time by transposing.
    int j = 0;
    for (; j + L <= n; j += L) {
        VecF left[L], right[L];
#pragma GCC unroll 8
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
}

// The stages of the voice's chain over every batch.
struct LanesPath {
    static constexpr int MAX_BATCHES = VoiceLanes::MAX_BATCHES;
    Voice* const* voices;
    int n;
    int batches;
    float* const* out;
    float* scratch;
    float* work1[MAX_BATCHES];
    float* work2[MAX_BATCHES];
    int counts[MAX_BATCHES];

    DSP_INLINE void oscillators() { oscillatorStage(voices, counts, batches, n, work1); }

    // Each lane with its own filter, output and buffer, the batches of both families
    // overlapped in one loop.
    DSP_INLINE void filters(int stage)
    {
        Filter idle;
        FilterStageLanes at[MAX_BATCHES];
        FamilyBatches svf, ladder;
        for (int b = 0; b < batches; ++b) {
            sortFilterStage(voices + b * L, counts[b], stage, &idle, at[b]);
            if (at[b].svfBits != 0)
                countPass(LaneOccupancy::STATE_VARIABLE, at[b].svfBits);
            if (at[b].ladderBits != 0)
                countPass(LaneOccupancy::LADDER, at[b].ladderBits);
            if (at[b].svfBits != 0)
                svf.add(&at[b].svf, work1[b], work2[b], (at[b].svfBits & at[b].toWork2Bits) != 0);
            if (at[b].ladderBits != 0)
                ladder.add(&at[b].ladder, work1[b], work2[b], (at[b].ladderBits & at[b].toWork2Bits) != 0);
        }
        filterStagePasses(svf, ladder, n);
        for (int b = 0; b < batches; ++b)
            if (at[b].copyBits != 0) {
                const VecI active = laneMask(at[b].copyBits);
                for (int j = 0; j < n; ++j)
                    store(work2[b] + j * L, active ? load(work1[b] + j * L) : load(work2[b] + j * L));
            }
    }

    DSP_INLINE void parallelMix()
    {
        for (int b = 0; b < batches; ++b) {
            Voice* const* v = voices + b * L;
            const int count = counts[b];
            uint32_t parallel = 0;
            for (int l = 0; l < count; ++l)
                if (v[l]->filterRouting == ROUTING_PARALLEL)
                    parallel |= 1u << l;
            if (parallel == 0)
                continue;
            const VecI active = laneMask(parallel);
            const auto g = gatherRecord<FilterBalance<VecF>>(
                [&](int l) { return l < count ? v[l]->balance : FilterBalance<float>{}; });
            for (int j = 0; j < n; ++j) {
                const VecF s1 = load(work1[b] + j * L);
                store(work1[b] + j * L, active ? g.mix(s1, load(work2[b] + j * L)) : s1);
            }
        }
    }

    DSP_INLINE void distortion()
    {
        for (int b = 0; b < batches; ++b) {
            Voice* const* v = voices + b * L;
            const int count = counts[b];
            float* w = work1[b];
            uint32_t overdrive = 0;
            for (int l = 0; l < count; ++l) {
                Distortion& unit = v[l]->distortion;
                const DistortionKernel kernel = unit.shaping().kernel;
                if (kernel == SHAPE_OVERDRIVE) {
                    overdrive |= 1u << l;
                } else if (kernel != SHAPE_OFF) {
                    // The rarer modes run on their own, on the lane copied out and back.
                    for (int j = 0; j < n; ++j)
                        scratch[j] = w[j * L + l];
                    unit.processMono(scratch, scratch, n);
                    for (int j = 0; j < n; ++j)
                        w[j * L + l] = scratch[j];
                }
            }
            if (overdrive == 0)
                continue;
            const VecI active = laneMask(overdrive);
            const auto curve = gatherRecord<Distortion::Curve<VecF>>(
                [&](int l) { return l < count ? v[l]->distortion.curve : Distortion::Curve<float>{}; });
            for (int j = 0; j < n; ++j) {
                const VecF x = load(w + j * L);
                store(w + j * L, active ? Distortion::overdrive(x, curve) : x);
            }
        }
    }

    DSP_INLINE void output()
    {
        int b = 0;
        for (; b + 3 <= batches; b += 3)
            outputChains<3>(voices + b * L, counts + b, work1 + b, work2 + b, n);
        if (batches - b == 2)
            outputChains<2>(voices + b * L, counts + b, work1 + b, work2 + b, n);
        else if (batches - b == 1)
            outputChains<1>(voices + b * L, counts + b, work1 + b, work2 + b, n);
        for (b = 0; b < batches; ++b) {
            countPass(LaneOccupancy::OUTPUT, (1u << counts[b]) - 1);
            storeOutputs(counts[b], n, out + b * L, work1[b], work2[b]);
        }
    }
};

LANES_FOR_EACH_UNIT void renderBlocks(Voice* const* voices, int count, int n, float* const* out, VoiceLanes& lanes)
{
    LanesPath path{voices, n, (count + L - 1) / L, out, lanes.scratch, {}, {}, {}};
    for (int b = 0; b < path.batches; ++b) {
        path.work1[b] = lanes.work1[b];
        path.work2[b] = lanes.work2[b];
        path.counts[b] = count - b * L < L ? count - b * L : L;
    }
    runVoiceChain(path);
}

} // namespace

bool VoiceLanes::fits(const Voice& voice)
{
    for (const Oscillator& o : voice.oscillators)
        if (OSC_MODES[o.mode & 7].kernel == KERNEL_AUX)
            return false;
    return true;
}

uint32_t VoiceLanes::pathKey(const Voice& voice)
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
    renderBlocks(voices, count, n, out, *this);
}

void VoiceLanes::addInto(const float* from, float* to, int values)
{
    int i = 0;
    for (; i + L <= values; i += L)
        store(to + i, load(from + i) + load(to + i));
    for (; i < values; ++i)
        to[i] = from[i] + to[i];
}
