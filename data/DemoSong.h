// A short demonstration song made with the image builder.
#pragma once

#include <cstdint>
#include <vector>

namespace tallisk {

std::vector<uint8_t> buildDemoSong();

}  // namespace tallisk
