// Routes are applied one by one, each clamped before the next, so their order matters.
#include "synth/Modulation.h"

#include <bit>
#include <cstring>

#include "dsp/LaneVector.h"
#include "synth/Patch.h"

namespace {

inline void store4(float* p, Int4 v) { store(p, __builtin_convertvector(v, Float4)); }

// Interleaving with zeros widens bytes to 16 and then 32 bits without a byte shuffle.
inline void convert16(const uint8_t* in, float* out)
{
    Bytes16 b;
    std::memcpy(&b, in, sizeof b);
    const Bytes16 zb = {};
    const Shorts8 zs = {};
    const Shorts8 lo = Shorts8(__builtin_shufflevector(b, zb, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const Shorts8 hi =
        Shorts8(__builtin_shufflevector(b, zb, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    store4(out, Int4(__builtin_shufflevector(lo, zs, 0, 8, 1, 9, 2, 10, 3, 11)));
    store4(out + 4, Int4(__builtin_shufflevector(lo, zs, 4, 12, 5, 13, 6, 14, 7, 15)));
    store4(out + 8, Int4(__builtin_shufflevector(hi, zs, 0, 8, 1, 9, 2, 10, 3, 11)));
    store4(out + 12, Int4(__builtin_shufflevector(hi, zs, 4, 12, 5, 13, 6, 14, 7, 15)));
}

// Negative results and negative zero become +0, anything above 128 (NaN too) becomes 128.
inline float clampParam(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits & 0x80000000u)
        return 0.0f;
    if (bits > 0x43000000u)
        return 128.0f;
    return x;
}

} // namespace

void bytesToFloats(const uint8_t* in, int count, float* out)
{
    if (count < 16) {
        for (int i = 0; i < count; ++i)
            out[i] = float(in[i]);
        return;
    }
    int i = 0;
    for (; i + 16 <= count; i += 16)
        convert16(in + i, out + i);
    // The last sixteen again, overlapping: the same values, without reading past the end.
    if (i < count)
        convert16(in + count - 16, out + count - 16);
}

void buildWorkingParams(const uint8_t* patch, int first, int count, const ModSources& sources, float* working)
{
    bytesToFloats(patch + first, count, working);
    const Patch view{patch};
    const uint32_t routes = view.routeCount();
    for (uint32_t r = 0; r < routes; ++r) {
        const ModRoute route = view.route(r);
        // One unsigned comparison: destinations below first wrap to large offsets.
        const unsigned offset = unsigned(route.destination - first);
        if (offset >= unsigned(count))
            continue;
        const float factor = (float(route.amount) - 64.0f) * 0.0078125f * 2.0f;
        const float value = sources.value(route.source) * factor;
        float& target = working[offset];
        target = clampParam(target + value);
    }
}
