// File reading for the command-line tools.
#include "tools/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/WholeFile.h"

namespace tallisk {

namespace {

// Far above any image the format can usefully hold; keeps a wrong file from filling memory.
constexpr size_t MAX_IMAGE_FILE = size_t(256) << 20;

} // namespace

bool ImageFile::open(const std::string& path, uint32_t sampleRate, std::string& error)
{
    if (path == "-")
        return readStandardInput(sampleRate, error);
    std::string contents;
    if (!readWholeFile(path, MAX_IMAGE_FILE, contents, error))
        return false;
    bytes.assign(contents.begin(), contents.end());
    return check(path, sampleRate, error);
}

bool ImageFile::readStandardInput(uint32_t sampleRate, std::string& error)
{
    const std::string name = "standard input";
#if !defined(_WIN32)
    // A terminal or /dev/zero would be read until the limit or for ever.
    struct stat info{};
    if (::fstat(STDIN_FILENO, &info) == 0 && !fileKind(info.st_mode).empty()) {
        error = name + ": is " + (::isatty(STDIN_FILENO) ? std::string("a terminal") : fileKind(info.st_mode)) +
                ": redirect or pipe an image into it";
        return false;
    }
#endif
    bytes.clear();
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        // Checked before the bytes are added: the vector never grows past the limit.
        if (bytes.size() + size_t(std::cin.gcount()) > MAX_IMAGE_FILE) {
            error = name + ": not a song image (larger than 256 MiB)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + std::cin.gcount());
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

}  // namespace tallisk
