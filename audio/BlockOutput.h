// A sound library's blocking output of 16-bit stereo samples at 44100 Hz, as the desktop ring
// writes to it: opened, written a block at a time at the device's pace, closed.
#pragma once

#include <cstdint>
#include <string>

namespace tallisk {

class BlockOutput {
public:
    BlockOutput() = default;
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;
    virtual ~BlockOutput() = default;

    // The library's name as the user picks it ("pulse", "alsa").
    virtual const char* name() const = 0;
    // Loads the library if need be and opens the default output; false with `reason` otherwise.
    virtual bool open(std::string& reason) = 0;
    // Plays `frames` interleaved frames, returning once the device has room for them; false
    // when the device or its server has gone (the output must then be closed and opened again).
    virtual bool write(const int16_t* samples, uint32_t frames) = 0;
    // Harmless when nothing is open.
    virtual void close() = 0;
};

}  // namespace tallisk
