// Loads a song image from outside: every count, size, value and timing limit is
// checked before the sequencer is allowed to trust the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/SongImage.h"

constexpr size_t NO_OFFSET = size_t(-1);

struct LoadResult {
    bool ok = false;
    std::string error;          // what is wrong, empty on success
    size_t offset = NO_OFFSET;  // byte offset of the fault, when it has one
    uint64_t lengthFrames = 0;  // the song's length at the given rate, measured by a sequencer walk

    // "<error> (at byte N)" or just the error.
    std::string describe() const;
};

// On success `song` is parsed and every sequencer walk over it at `sampleRate` stays
// inside the image, the 4096-byte MIDI buffer and 32-bit frame counts.
LoadResult loadSongImage(const uint8_t* data, size_t size, uint32_t sampleRate, SongImage& song);
