// Decodes a planar stream event by event: the tick is the running sum of the deltas, each
// value the running sum of its plane's differences, modulo 256. The one decoder of the
// player, the loader and the decompiler, so that none of them reads a stream differently.
#pragma once

#include <cstdint>

#include "player/SongImage.h"

struct StreamDecoder {
    uint32_t index = 0;       // the next event to take
    uint32_t tick = 0;        // its tick while one is left; wraps at 32 bits as the player's clock does
    uint8_t values[2] = {};   // those of the event taken last, 0 before the first

    void rewind(const EventStream& stream)
    {
        index = 0;
        tick = stream.count != 0 ? stream.delta(0) : 0;
        values[0] = values[1] = 0;
    }
    bool pending(const EventStream& stream) const { return index < stream.count; }
    // Takes the next event: `valuePlanes` of its values, then the tick of the one after it.
    void take(const EventStream& stream, int valuePlanes)
    {
        // Count and address read once: the compiler must assume the byte stores below may
        // change them.
        const EventStream at = stream;
        const uint32_t i = index;
        for (int v = 0; v < valuePlanes; ++v)
            values[v] = uint8_t(values[v] + at.value(v, i));
        index = i + 1;
        if (i + 1 < at.count)
            tick += at.delta(i + 1);
    }
};
