// Powers of two and general powers. Where a constant is a double, its operation is done in
// double and rounded to float, so each step has one rounding to single precision.
#include "dsp/DspMath.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tallisk {

namespace {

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

}  // namespace tallisk
