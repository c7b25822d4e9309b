// A short demonstration song made with the image builder.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> buildDemoSong();
