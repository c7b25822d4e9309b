// The bit predictor that the packer's coder and the program's unpacker share, written once
// so that both predict alike: context models over chosen earlier bytes, each a pair of bit
// counts in one hashed table, mixed by power-of-two weights. Integer arithmetic only, and
// no library, for the unpacker has none.
#pragma once

#include <stdint.h>

namespace tallisk {

constexpr int CM_MAX_MODELS = 16;
constexpr int CM_TABLE_BITS = 22;
constexpr uint32_t CM_TABLE_BYTES = 2u << CM_TABLE_BITS;
constexpr int CM_PROBABILITY_BITS = 12;
constexpr uint32_t CM_ONE = 1u << CM_PROBABILITY_BITS;
// The models read this many bytes before the first: they must be there, and zero.
constexpr int CM_HISTORY = 8;
// Larger weights would overflow the 32-bit mixing.
constexpr int CM_MAX_WEIGHT = 4;

struct CmParams {
    uint8_t count;
    // Bit j set: the byte j + 1 places back is part of the context.
    uint8_t masks[CM_MAX_MODELS];
    uint8_t weights[CM_MAX_MODELS];  // 0..CM_MAX_WEIGHT, as shifts
};

struct ContextModel {
    uint8_t* table;  // CM_TABLE_BYTES, zeroed
    const CmParams* params;
    uint32_t byteHash[CM_MAX_MODELS];
    uint8_t* slot[CM_MAX_MODELS];

    // Before the first bit of the byte at `at`.
    void beginByte(const uint8_t* at)
    {
        for (int i = 0; i < params->count; ++i) {
            uint32_t h = uint32_t(i + 1) * 0x9E3779B1u;
            for (int j = 0; j < CM_HISTORY; ++j)
                if (params->masks[i] >> j & 1)
                    h = (h ^ at[-1 - j]) * 0x2F0B4C27u;
            byteHash[i] = h;
        }
    }

    // P(1) of the next bit, 1..CM_ONE - 1; `partial` is the byte's bits so far under a leading 1.
    uint32_t predict(uint32_t partial)
    {
        uint32_t total0 = 0, total1 = 0;
        for (int i = 0; i < params->count; ++i) {
            const uint32_t index = ((byteHash[i] + partial) * 0x6F4F2A35u) >> (32 - CM_TABLE_BITS);
            uint8_t* s = table + 2 * index;
            slot[i] = s;
            uint32_t n0 = s[0], n1 = s[1];
            // A context that has only ever seen one value is trusted more.
            if (n0 == 0)
                n1 *= 4;
            if (n1 == 0)
                n0 *= 4;
            total0 += n0 << params->weights[i];
            total1 += n1 << params->weights[i];
        }
        uint32_t p = ((2 * total1 + 1) << (CM_PROBABILITY_BITS - 1)) / (total0 + total1 + 1);
        if (p < 1)
            p = 1;
        if (p > CM_ONE - 1)
            p = CM_ONE - 1;
        return p;
    }

    void update(uint32_t bit)
    {
        for (int i = 0; i < params->count; ++i) {
            uint8_t* s = slot[i];
            if (s[bit] < 255)
                ++s[bit];
            // The other count decays fast: the data changes character often.
            if (s[bit ^ 1] > 2)
                s[bit ^ 1] = uint8_t(s[bit ^ 1] / 2 + 1);
        }
    }
};

// The coder's range split for P(1) = p / CM_ONE; both sides take the same branches.
inline uint32_t cmSplit(uint32_t low, uint32_t high, uint32_t p)
{
    return low + ((high - low) >> CM_PROBABILITY_BITS) * p;
}

// Decodes `size` bytes into `out`, after CM_HISTORY zero bytes, from `in`, which must hold
// the coder's whole output: its padding covers what the decoder reads ahead.
inline void cmDecodeBytes(ContextModel& model, const uint8_t* in, uint8_t* out, uint32_t size)
{
    uint32_t low = 0, high = 0xFFFFFFFFu, x = 0;
    for (int i = 0; i < 4; ++i)
        x = x << 8 | *in++;
    for (uint32_t n = 0; n < size; ++n) {
        model.beginByte(out + n);
        uint32_t partial = 1;
        while (partial < 256) {
            const uint32_t mid = cmSplit(low, high, model.predict(partial));
            const uint32_t bit = x <= mid;
            if (bit)
                high = mid;
            else
                low = mid + 1;
            model.update(bit);
            partial = partial << 1 | bit;
            while (((low ^ high) & 0xFF000000u) == 0) {
                low <<= 8;
                high = high << 8 | 255;
                x = x << 8 | *in++;
            }
        }
        out[n] = uint8_t(partial);
    }
}

}  // namespace tallisk
