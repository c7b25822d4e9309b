// The vector types of the lanes, one voice or one channel side to a lane, and the operations
// the kernels need on them with the same spelling as on a plain float: a kernel written once
// as a template runs on `float` for one voice and on VecF for LANES of them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

// Vector values pass only between functions inlined into one another, so their calling
// convention under one instruction set or another does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

// Everything that takes or gives a vector is inlined into its caller, so that no vector
// crosses a call between code built for different vector units (the lanes are built for
// AVX2 and for the default unit side by side). A build for size alone, on one vector unit,
// may let the compiler choose.
#ifndef DSP_INLINE
#define DSP_INLINE inline __attribute__((always_inline))
#endif

constexpr int LANES = 8;

typedef float VecF __attribute__((vector_size(4 * LANES)));
typedef uint32_t VecU __attribute__((vector_size(4 * LANES)));
typedef int32_t VecI __attribute__((vector_size(4 * LANES)));  // also the masks: -1 set, 0 clear
typedef double VecD __attribute__((vector_size(8 * LANES)));

// Four-wide, for stereo pairs and byte conversions.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t Uint4 __attribute__((vector_size(16)));
typedef uint16_t Shorts8 __attribute__((vector_size(16)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

template <class V>
DSP_INLINE V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

DSP_INLINE VecF load(const float* p) { return load<VecF>(p); }

template <class V>
DSP_INLINE void store(float* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// Lane l set where bit l of bits is.
DSP_INLINE VecI laneMask(uint32_t bits)
{
    VecI m;
    for (int l = 0; l < LANES; ++l)
        m[l] = (bits >> l) & 1 ? -1 : 0;
    return m;
}

DSP_INLINE bool anyLane(VecI m)
{
    uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any != 0;
}

// Vector V of get(l) for each lane.
template <class V, class Get>
DSP_INLINE V gather(Get get)
{
    V v;
    for (int l = 0; l < LANES; ++l)
        v[l] = get(l);
    return v;
}

// A kernel's record names its fields once, in its body: LANE_FIELDS(low, band). The same
// list then serves the record of one unit (fields of float) and that of the lanes (fields of
// VecF), so that a unit's state moves into a lane and back without a field written twice.
#define LANE_FIELDS(...)                                                  \
    DSP_INLINE auto fields() { return std::tie(__VA_ARGS__); }             \
    DSP_INLINE auto fields() const { return std::tie(__VA_ARGS__); }

template <class A, class B, class F, size_t... I>
DSP_INLINE void eachFieldAt(A a, B b, F& f, std::index_sequence<I...>)
{
    (f(std::get<I>(a), std::get<I>(b)), ...);
}

template <class Fields, size_t... I>
constexpr size_t fieldBytes(std::index_sequence<I...>)
{
    return (sizeof(std::tuple_element_t<I, Fields>) + ... + 0);
}

// True when the field list covers the whole record: a field left out of it would not move
// into the lanes and back.
template <class R>
constexpr bool listsEveryField()
{
    using Fields = decltype(std::declval<R&>().fields());
    return sizeof(R) == fieldBytes<Fields>(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// f(a's field, b's field) for each field, in the list's order.
template <class A, class B, class F>
DSP_INLINE void eachField(A& a, B& b, F f)
{
    static_assert(listsEveryField<std::remove_cv_t<A>>() && listsEveryField<std::remove_cv_t<B>>());
    constexpr size_t count = std::tuple_size_v<decltype(a.fields())>;
    static_assert(count == std::tuple_size_v<decltype(b.fields())>);
    eachFieldAt(a.fields(), b.fields(), f, std::make_index_sequence<count>{});
}

// Lane l of every field of lanes from the one unit's record, and back.
template <class Lanes, class One>
DSP_INLINE void putLane(Lanes& lanes, int l, const One& one)
{
    eachField(lanes, one, [l](auto& v, const auto& x) { v[l] = x; });
}
template <class Lanes, class One>
DSP_INLINE void takeLane(const Lanes& lanes, int l, One& one)
{
    eachField(lanes, one, [l](const auto& v, auto& x) { x = v[l]; });
}

// The lanes' record whose lane l is one(l), a unit's record, for lanes 0..N.
template <class Lanes, int N = LANES, class One>
DSP_INLINE Lanes gatherRecord(One one)
{
    Lanes lanes;
    for (int l = 0; l < N; ++l)
        putLane(lanes, l, one(l));
    return lanes;
}

// Vector of field `member` of each lane's unit.
template <class V, class Unit, class M>
DSP_INLINE V gatherField(Unit* const* units, M Unit::*member)
{
    return gather<V>([&](int l) { return units[l]->*member; });
}

// f.template operator()<I>() for the I = i of 0..N-1: a value chosen once per block picks
// the loop built for it.
template <int N, int I = 0, class F>
DSP_INLINE void withConstant(int i, F&& f)
{
    if constexpr (I < N) {
        if (i == I)
            f.template operator()<I>();
        else
            withConstant<N, I + 1>(i, f);
    }
}

// v in every lane of T, or v itself for a float.
template <class T>
DSP_INLINE T splat(float v)
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return gather<T>([&](int) { return v; });
}

// One double operation rounded to float: c * x and c + x.
DSP_INLINE float mulD(double c, float x) { return float(c * double(x)); }
DSP_INLINE float addD(double c, float x) { return float(c + double(x)); }
DSP_INLINE float subD(double c, float x) { return float(c - double(x)); }
DSP_INLINE VecD toDouble(VecF x) { return __builtin_convertvector(x, VecD); }
DSP_INLINE VecF toFloat(VecD x) { return __builtin_convertvector(x, VecF); }
DSP_INLINE VecF mulD(double c, VecF x) { return toFloat(c * toDouble(x)); }
DSP_INLINE VecF addD(double c, VecF x) { return toFloat(c + toDouble(x)); }
DSP_INLINE VecF subD(double c, VecF x) { return toFloat(c - toDouble(x)); }

// The float whose bits these are.
DSP_INLINE float fromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
DSP_INLINE VecF fromBits(VecU bits) { return (VecF)bits; }

// Unsigned a < b through the signed compare every vector unit has.
DSP_INLINE bool below(uint32_t a, uint32_t b) { return a < b; }
DSP_INLINE VecI below(VecU a, VecU b) { return (VecI)(a ^ 0x80000000u) < (VecI)(b ^ 0x80000000u); }

DSP_INLINE float absolute(float x) { return std::fabs(x); }
DSP_INLINE VecF absolute(VecF x) { return (VecF)((VecU)x & 0x7FFFFFFFu); }

// std::trunc: below 2^23 the truncating conversion, with the sign kept for -0; from 2^23 on
// (and for inf and NaN) the value itself.
DSP_INLINE float truncate(float q) { return std::trunc(q); }
DSP_INLINE VecF truncate(VecF q)
{
    const VecF t = __builtin_convertvector(__builtin_convertvector(q, VecI), VecF);
    const VecF signedT = (VecF)((VecU)t | ((VecU)q & 0x80000000u));
    return absolute(q) < 8388608.0f ? signedT : q;
}

// rows[i][l] to rows[l][i], unrolled so that the rows stay in registers.
DSP_INLINE void transpose(VecF* rows)
{
    static_assert(LANES == 8);
    VecF t[LANES], u[LANES];
#pragma GCC unroll 8
    for (int i = 0; i < LANES; i += 2) {
        t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < LANES; i += 4)
#pragma GCC unroll 8
        for (int k = 0; k < 2; ++k) {
            u[i + k] = __builtin_shufflevector(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + k + 2] = __builtin_shufflevector(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // u[0] holds columns 0 and 4 of rows 0..3, u[2] columns 1 and 5, u[1] 2 and 6, u[3] 3 and 7.
    constexpr int column[4] = {0, 2, 1, 3};
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        const int c = column[k];
        rows[k] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[k + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
