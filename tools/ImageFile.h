// Reads a song image file, or takes one from memory, and loads it with the validating loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/SongImage.h"
#include "player/SongLoader.h"

namespace tallisk {

struct ImageFile {
    std::vector<uint8_t> bytes;
    SongImage song;  // points into bytes: keep the ImageFile where it is
    LoadResult load;

    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // False with `error` set when the file cannot be read or the image is rejected; "-" reads
    // standard input.
    bool open(const std::string& path, uint32_t sampleRate, std::string& error);
    // The same for an image already in memory (copied); `name` stands in errors for the path.
    bool adopt(const uint8_t* data, size_t size, const std::string& name, uint32_t sampleRate, std::string& error);

private:
    bool readStandardInput(uint32_t sampleRate, std::string& error);
    bool check(const std::string& name, uint32_t sampleRate, std::string& error);
};

}  // namespace tallisk
