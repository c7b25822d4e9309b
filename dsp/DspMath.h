// The math helpers every signal unit shares: single-precision in, single-precision out.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/LaneVector.h"

namespace tallisk {

// 2^-18: added to decaying signals so that they never become denormal.
inline const float DENORMAL_BIAS = std::bit_cast<float>(0x36800000u);

// Single-precision angles, and the arctangent's coefficients (doubles: each step with one is
// done in double and rounded to float), shared by the scalar and the lane forms.
constexpr float TWO_PI = 6.2831854820251465f;
constexpr float HALF_PI = 1.5707963705062866f;
constexpr float PI = 3.1415927410125732f;
constexpr float THREE_HALF_PI = 4.71238899230957f;
constexpr double ATAN_LOW_NUM = 0.43157974;
constexpr double ATAN_HIGH_NUM = 0.431597974;  // differs from the low range on purpose
constexpr double ATAN_D1 = 0.76443945;
constexpr double ATAN_D2 = 0.05831938;
constexpr double ATAN_HALF_PI = 1.5707963267948966;

constexpr uint32_t NOISE_MULTIPLIER = 0x0BB38435u;
constexpr uint32_t NOISE_INCREMENT = 0x3619636Bu;

float pow2(float x);
// 2^(10 (x - 1)): with x = byte / 128, 2^-10 .. 2^-0.078125.
float expRange10(float x);
// 2^(11 (x - 1)).
float expRange11(float x);

// The last argument and result of one of the helpers above, for conversions that run every
// control frame on parameters that mostly hold still. The argument's bits are the key, so an
// entry never answers for another argument and needs no reset. A result of +0 marks an empty
// entry: a cleared record holds nothing, and an argument whose power underflows to zero is
// simply worked out every time.
template <float (*Function)(float)>
struct Memo {
    float operator()(float x)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(x);
        if (bits != argument || std::bit_cast<uint32_t>(result) == 0) {
            argument = bits;
            result = Function(x);
        }
        return result;
    }

    uint32_t argument = 0;
    float result = 0;
};

// base^exponent for base > 0.
float power(float base, float exponent);

// The kernels below are templates over the sample type: float for one voice, VecF for
// LANES. A comparison gives a bool or a mask, and `m ? a : b` picks from either; on a float
// only the branch taken is worked out, on a vector both, so every lane sees its own value's
// operations exactly.

// The odd polynomial behind sine, without the range reduction: y2 (c1 + y2 (c2 + y2 c3))
// for y2 = y * y, so that sin(y) ~ y * (1 + sineSeries(y2)) on [-pi/2, pi/2]. The
// coefficients are doubles: each step with one is done in double and rounded to float.
template <class T>
DSP_INLINE T sineSeries(T y2)
{
    T t = mulD(-0.00018542, y2);
    t = addD(0.0083143, t);
    t = y2 * t;
    t = addD(-0.16666, t);
    return y2 * t;
}

template <class T>
DSP_INLINE T sine(T x)
{
    T r = x - TWO_PI * truncate(x / TWO_PI);
    r = r < 0.0f ? r + TWO_PI : r;
    const T y = r <= HALF_PI ? r : (r <= THREE_HALF_PI ? PI - r : r - TWO_PI);
    return y * (1.0f + sineSeries(y * y));
}

namespace arctan_detail {

template <class T>
DSP_INLINE T low(T s, T a, T a2)
{
    const T num = 1.0f + mulD(ATAN_LOW_NUM, a2);
    const T den = 1.0f + a2 * addD(ATAN_D1, mulD(ATAN_D2, a2));
    return s * a * num / den;
}

template <class T>
DSP_INLINE T high(T s, T a, T a2)
{
    const T num = a * addD(ATAN_HIGH_NUM, a2);
    const T den = addD(ATAN_D2, a2 * addD(ATAN_D1, a2));
    return s * subD(ATAN_HALF_PI, num / den);
}

} // namespace arctan_detail

template <class T>
DSP_INLINE T arctan(T x)
{
    const T one = splat<T>(1.0f);
    const T s = x < 0.0f ? -one : one;
    const T a = absolute(x);
    const T a2 = a * a;
    // From 2^32 on the formula gives pi/2 exactly, but a2 would overflow to infinity and
    // turn the quotient into NaN further up.
    return a < 1.0f ? arctan_detail::low(s, a, a2)
                    : (a >= 4294967296.0f ? s * float(ATAN_HALF_PI) : arctan_detail::high(s, a, a2));
}

// The top 23 bits of a phase as a fraction in [0, 1).
template <class U>
DSP_INLINE auto phaseToUnit(U phase)
{
    return fromBits(0x3F800000u | (phase >> 9)) - 1.0f;
}

template <class U>
DSP_INLINE U nextNoise(U seed)
{
    return seed * NOISE_MULTIPLIER + NOISE_INCREMENT;
}

}  // namespace tallisk
