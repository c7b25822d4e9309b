// Any bytes after a program's end are refused by the payload reader with a message, or read
// and written back the same; the ELF reader never looks past the end it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/SongLoader.h"
#include "player/SongPayload.h"
#include "player/SongPlayer.h"

using namespace tallisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    size_t end = 0;
    if (programEnd(data, size, end, error) ? end > size : error.empty())
        __builtin_trap();

    SongPayload payload;
    error.clear();
    if (!decodePayload(data, size, payload, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (encodePayload(payload) != std::vector<uint8_t>(data, data + size))
        __builtin_trap();
    SongImage song;
    loadSongImage(payload.image.data(), payload.image.size(), DEFAULT_SAMPLE_RATE, song);
    return 0;
}
