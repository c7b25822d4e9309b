// Writes stereo float frames into a sound file whose kind follows its name: WAV through
// WavWriter (exact headers, pipes included), RF64 when a WAV's 32-bit sizes cannot hold the
// length, FLAC, Ogg Vorbis and Ogg Opus through libsndfile, all on an OutputTarget's
// descriptor, so that a file is replaced only once it is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/OutputTarget.h"
#include "player/WavWriter.h"

struct sf_private_tag;
namespace tallisk {

enum class SoundFileType { Wav, Flac, Ogg, Opus };

struct SoundFileFormat {
    SoundFileType type = SoundFileType::Wav;
    uint32_t bits = 16;         // 16 or 24, for WAV and FLAC
    bool floatSamples = false;  // 32-bit float WAV
};

// The type named by the path's extension, in any case; "-" (standard output) and anything
// that exists and is not a regular file (a device, a FIFO) are WAV. False, with `error`
// listing the known extensions, for any other name.
bool soundFileTypeOf(const std::string& path, SoundFileType& type, std::string& error);
// What is wrong with writing `format` at `rate`: Opus holds only a few rates, FLAC no float,
// Vorbis and Opus no bit depth. Empty when nothing is.
std::string soundFileFormatError(const SoundFileFormat& format, uint32_t rate, bool bitsGiven);
// For messages: "16-bit PCM WAV", "Ogg Opus".
std::string soundFileFormatName(const SoundFileFormat& format);

class SoundFileWriter {
public:
    SoundFileWriter() = default;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;
    ~SoundFileWriter() { abandon(); }

    // `totalFrames` is exactly what the writes will add up to (a pipe's WAV header announces
    // it), `maxFrames` the largest single write.
    bool create(const std::string& path, uint32_t rate, const SoundFileFormat& format, uint32_t maxFrames,
                uint64_t totalFrames);
    bool write(const float* samples, uint32_t frames);
    // Completes the file and commits it under its name.
    bool finish();
    // Drops what was written; an existing file of that name is left as it was.
    void abandon();

    // Whether the WAV became RF64 for its length.
    bool isRf64() const { return rf64_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    // A WAV writer call's result, its error taken over when it failed.
    bool wavDone(bool ok);

    WavWriter wav_;
    bool useWav_ = false;
    // PCM through libsndfile: our own conversion (the WAV writer's), widened to 32 bits, so
    // that every format holds the same integers.
    uint32_t pcmBits_ = 0;  // 0: floats go to libsndfile as they are
    std::vector<int> pcm_;
    bool rf64_ = false;
    OutputTarget target_;
    sf_private_tag* file_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace tallisk
