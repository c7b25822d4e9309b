// The song built into the programs: the compiled image of data/song, which the build has
// already put through the validating load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallisk {

const uint8_t* embeddedSongImage();
size_t embeddedSongSize();

}  // namespace tallisk
