// The song image the program carries and plays.
#pragma once

#include <cstddef>
#include <cstdint>

struct SongBytes {
    const uint8_t* data;
    size_t size;
};

// The same bytes, in place, for the whole run.
SongBytes shellSongImage();
// The carried song's title, for the label when the build sets no web address; empty when
// the song has none.
const char* shellSongTitle();
