// A short audible song for the sound output's tests: plain triangle patches, a melody in the
// middle and a bass line panned to the left, so that the two channels differ.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "player/ImageBuilder.h"
#include "tests/player/BuiltImage.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

// 192 ticks per second: a note every quarter of a second, `seconds` long in all.
inline std::vector<uint8_t> liveTestSong(double seconds)
{
    constexpr uint32_t TICKS_PER_SECOND = 192;
    const uint32_t endTick = uint32_t(std::lround(seconds * TICKS_PER_SECOND));
    std::vector<uint8_t> bass = plainPatch();
    bass[VOICE_PANNING] = 20;
    ImageBuilder b;
    b.timeDivision = 96;
    b.endTick = endTick;
    b.tempo(0, 500000);
    b.globals = openGlobals();
    b.patches = {plainPatch(), bass};
    b.program(1, 0, 1);
    const uint8_t melody[] = {60, 64, 67, 72, 69, 65, 62, 59};
    const uint8_t bassLine[] = {36, 43, 41, 38};
    for (uint32_t i = 0; 48 * i + 40 <= endTick; ++i) {
        const uint32_t tick = 48 * i;
        b.note(0, tick, melody[i % 8], uint8_t(80 + 5 * (i % 4))).note(0, tick + 40, melody[i % 8], 0);
        if (i % 4 == 0 && tick + 180 <= endTick)
            b.note(1, tick, bassLine[i / 4 % 4], 100).note(1, tick + 180, bassLine[i / 4 % 4], 0);
    }
    return imageOf(b);
}
