// The patch map read in place: a table of offsets from the block's start, one per program,
// then the patches.
#pragma once

#include <cstdint>

#include "synth/LittleEndian.h"
#include "synth/Patch.h"

struct PatchMap {
    const uint8_t* block;

    // The table's length is its first offset: the map stores no count of its own.
    uint32_t patchCount() const { return readLe32(block) / 4; }
    uint32_t offset(uint32_t program) const { return readLe32(block + 4 * program); }
    Patch patch(uint32_t program) const { return Patch{block + offset(program)}; }
};
