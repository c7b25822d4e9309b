// The image of a song built in a test; a song the builder refuses throws, failing the test.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/ImageBuilder.h"

using namespace tallisk;

inline std::vector<uint8_t> imageOf(const ImageBuilder& builder)
{
    std::vector<uint8_t> image;
    std::string error;
    if (!builder.build(image, error))
        throw std::invalid_argument("the builder refuses the song: " + error);
    return image;
}
