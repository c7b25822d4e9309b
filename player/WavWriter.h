// Writes a stereo WAV file through an OutputTarget: a file is renamed over the target only
// once it is complete, so that a failed write leaves no file that claims to be whole and
// keeps whatever had that name before; a pipe or device gets the header of the announced
// length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/OutputTarget.h"

namespace tallisk {

enum class WavSampleFormat {
    Pcm16,    // 16-bit PCM, format tag 1: the canonical 44-byte header
    Float32,  // 32-bit IEEE float, format tag 3, unclamped; a fact chunk follows the fmt chunk
    Pcm24,    // 24-bit PCM, format tag 1, 44-byte header, clamped to ±PCM24_LIMIT
};

// Where Render Wave, and a render with no file named, write the song: the current directory.
inline constexpr const char* RENDER_FILE_NAME = "quelvaneBank2.wav";

constexpr float PCM_SCALE = 32767.0f;
constexpr float PCM_LIMIT = 32767.0f;  // both ways: -32768 is never written
constexpr double PCM24_SCALE = 8388607.0;
constexpr double PCM24_LIMIT = 8388607.0;
constexpr uint32_t PCM_HEADER_SIZE = 44;
constexpr uint32_t FLOAT_HEADER_SIZE = 58;
// What the size fields hold until they are patched: the fixed header template's values.
constexpr uint32_t TEMPLATE_DATA_SIZE = 40000;

// One float sample as 16-bit PCM: scaled, rounded to nearest even, clamped to ±32767.
int16_t pcmSample(float x);
// One float sample as 24-bit PCM: scaled in double, rounded to nearest even, clamped.
int32_t pcm24Sample(float x);
// `count` samples as pcmSample gives them, little-endian into `out`.
void pcmSamples(const float* samples, uint8_t* out, uint32_t count);

// Why `frames` stereo frames do not fit a WAV file of `format`; empty when they do.
std::string wavLengthError(WavSampleFormat format, uint64_t frames);

// The header of a file with `dataSize` bytes of samples.
uint32_t wavHeader(uint8_t* out, WavSampleFormat format, uint32_t sampleRate, uint32_t dataSize);

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() { abandon(); }

    // Opens the target and writes the header. `maxFrames` is the largest write that will
    // follow, `totalFrames` what all of them will add up to; a length that does not fit a
    // WAV file is refused here, before anything is opened.
    bool create(const std::string& path, uint32_t sampleRate, WavSampleFormat format, uint32_t maxFrames,
                uint64_t totalFrames);
    // Appends `frames` interleaved stereo frames (at most maxFrames) in one write.
    bool write(const float* samples, uint32_t frames);
    // Patches the size fields (or checks the announced ones) and commits the target.
    bool finish();
    // Closes and removes the temporary file, if one is open; a file is not touched.
    void abandon();

    uint32_t dataSize() const { return dataSize_; }
    // What went wrong, naming the target file; empty while all is well.
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what, int errorNumber);
    bool writeAll(const uint8_t* bytes, size_t count);
    bool patch(uint32_t offset, uint32_t value);

    OutputTarget target_;
    int fd_ = -1;
    std::string path_;
    WavSampleFormat format_ = WavSampleFormat::Pcm16;
    uint32_t headerSize_ = 0;
    uint32_t bytesPerFrame_ = 0;
    uint32_t maxFrames_ = 0;
    uint32_t dataSize_ = 0;
    uint32_t expectedDataSize_ = 0;
    std::unique_ptr<uint8_t[]> block_;  // one write's converted samples
    std::string error_;
};

}  // namespace tallisk
