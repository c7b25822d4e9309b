// Powers, sine and arctangent. Where a constant is a double, its operation is done in
// double and rounded to float, so each step has one rounding to single precision.
#include "dsp/DspMath.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// One double operation rounded to float.
inline float mulD(double c, float x) { return float(c * double(x)); }
inline float addD(double c, float x) { return float(c + double(x)); }

// 2^k as ldexp(1.0f, k) gives it, infinity and the denormals included, without the call.
inline float powerOfTwo(int k)
{
    if (k > 127)
        return std::bit_cast<float>(0x7F800000u);
    if (k >= -126)
        return std::bit_cast<float>(uint32_t(k + 127) << 23);
    // 2^-150 is half the smallest denormal and rounds to even, to zero.
    if (k >= -149)
        return std::bit_cast<float>(1u << (k + 149));
    return 0.0f;
}

} // namespace

float pow2(float x)
{
    const float n = std::trunc(x);
    const float r = x - n;
    // 2^r rounded once to float; scaling by 2^n is exact.
    const float fraction = float(std::exp2(double(r)));
    return fraction * powerOfTwo(int(n));
}

float expRange10(float x) { return pow2(10.0f * (x - 1.0f)); }

float expRange11(float x) { return pow2(11.0f * (x - 1.0f)); }

float power(float base, float exponent)
{
    return pow2(exponent * float(std::log2(double(base))));
}

float sine(float x)
{
    float r = x - TWO_PI * std::trunc(x / TWO_PI);
    if (r < 0.0f)
        r = r + TWO_PI;
    float y;
    if (r <= HALF_PI)
        y = r;
    else if (r <= THREE_HALF_PI)
        y = PI - r;
    else
        y = r - TWO_PI;
    return y * (1.0f + sineSeries(y * y));
}

float arctan(float x)
{
    const float s = x < 0.0f ? -1.0f : 1.0f;
    const float a = std::fabs(x);
    const float a2 = a * a;
    if (a < 1.0f) {
        const float num = 1.0f + mulD(ATAN_LOW_NUM, a2);
        const float den = 1.0f + a2 * addD(ATAN_D1, mulD(ATAN_D2, a2));
        return s * a * num / den;
    }
    // From 2^32 on the formula gives pi/2 exactly, but a2 would overflow to infinity and
    // turn the quotient into NaN further up.
    if (a >= 4294967296.0f)
        return s * float(ATAN_HALF_PI);
    const float num = a * addD(ATAN_HIGH_NUM, a2);
    const float den = addD(ATAN_D2, a2 * addD(ATAN_D1, a2));
    return s * float(ATAN_HALF_PI - double(num / den));
}
