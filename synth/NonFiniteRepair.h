// The way back from an infinity or a NaN: a frame whose output is not finite leaves as
// silence, and at the next control frame every unit whose state is not finite starts afresh,
// so that no fault outlives a frame or two.
#pragma once

#include <cstddef>

namespace tallisk {

struct SynthState;

// Whether every one of count floats is finite, without a library call.
inline bool allFinite(const float* values, size_t count)
{
    // x * 0 is 0 for every finite x and NaN for an infinity or a NaN.
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum = sum + values[i] * 0.0f;
    return sum == 0.0f;
}

// Resets the voices, strips, speech network and master units of `synth` whose state is not
// finite, and clears the meters that measured them.
void repairNonFinite(SynthState& synth);

}  // namespace tallisk
