// What the packer appends to the unpacker: this header, then the coded bytes. Every address
// is in the unpacked program's memory, which lies inside the unpacker's own arena.
#pragma once

#include <stdint.h>

#include "compo/ContextModel.h"
#include "synth/LittleEndian.h"

constexpr uint32_t PACKED_MAGIC = 0x6F706D43u;  // "Cmpo"

struct PackedHeader {
    uint32_t magic;
    uint32_t checksum;     // packedChecksum of every byte after this field
    uint32_t destination;  // where the first unpacked byte goes
    uint32_t size;         // unpacked bytes: the program's memory image, then the song's payload
    uint32_t entry;        // void __stdcall entry(const uint8_t* payloadEnd)
    uint32_t imports;      // the program's import directory
    // Call and jump targets between these are absolute in the coded bytes: repeated targets
    // then repeat bytes.
    uint32_t codeStart, codeEnd;
    CmParams params;
};

// Any one changed byte changes the result: each step is one to one in both the sum and the byte.
inline uint32_t packedChecksum(const uint8_t* bytes, uint32_t count)
{
    uint32_t sum = 0x811C9DC5u;
    for (uint32_t i = 0; i < count; ++i)
        sum = (sum ^ bytes[i]) * 0x01000193u;
    return sum;
}

// The calls' and jumps' 32-bit displacements made absolute (encode) or relative again.
inline void convertBranches(uint8_t* code, uint32_t start, uint32_t end, bool encode)
{
    for (uint32_t i = start; i + 5 <= end; ++i) {
        if ((code[i] & 0xFE) != 0xE8)
            continue;
        uint32_t value = readLe32(code + i + 1);
        value = encode ? value + (i + 5) : value - (i + 5);
        for (int k = 0; k < 4; ++k)
            code[i + 1 + k] = uint8_t(value >> 8 * k);
        i += 4;
    }
}
