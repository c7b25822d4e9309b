// File reading for the command-line tools.
#include "tools/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Far above any image the format can usefully hold; keeps a wrong file from filling memory.
constexpr std::streamoff MAX_IMAGE_FILE = std::streamoff(256) << 20;

} // namespace

bool ImageFile::open(const std::string& path, uint32_t sampleRate, std::string& error)
{
    if (path == "-")
        return readStandardInput(sampleRate, error);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::streamoff size = in.tellg();
    if (size < 0 || size > MAX_IMAGE_FILE) {
        error = path + ": not a song image (" + (size < 0 ? std::string("unreadable size") : "larger than 256 MiB") + ")";
        return false;
    }
    bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = path + ": read error";
        return false;
    }
    return check(path, sampleRate, error);
}

bool ImageFile::readStandardInput(uint32_t sampleRate, std::string& error)
{
    const std::string name = "standard input";
    bytes.clear();
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + std::cin.gcount());
        if (bytes.size() > size_t(MAX_IMAGE_FILE)) {
            error = name + ": not a song image (larger than 256 MiB)";
            return false;
        }
    }
    if (std::cin.bad()) {
        error = name + ": read error";
        return false;
    }
    return check(name, sampleRate, error);
}

bool ImageFile::adopt(const uint8_t* data, size_t size, const std::string& name, uint32_t sampleRate,
                      std::string& error)
{
    bytes.assign(data, data + size);
    return check(name, sampleRate, error);
}

bool ImageFile::check(const std::string& name, uint32_t sampleRate, std::string& error)
{
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) {
        error = name + ": this is a MIDI file: use songtool build to make a song image of it";
        return false;
    }
    load = loadSongImage(bytes.data(), bytes.size(), sampleRate, song);
    if (!load.ok) {
        error = name + ": " + load.describe();
        return false;
    }
    return true;
}
