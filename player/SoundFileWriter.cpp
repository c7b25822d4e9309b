// The choice of writer for a sound file's kind, and libsndfile on the target's descriptor.
#include "player/SoundFileWriter.h"

#include <algorithm>
#include <cctype>
#if !defined(_WIN32)
#include <sndfile.h>
#endif
#include <sys/stat.h>

namespace tallisk {

namespace {

struct Extension {
    const char* name;
    SoundFileType type;
};
constexpr Extension EXTENSIONS[] = {
    {".wav", SoundFileType::Wav},
    {".flac", SoundFileType::Flac},
    {".ogg", SoundFileType::Ogg},
    {".opus", SoundFileType::Opus},
};
constexpr uint32_t OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000};
constexpr double VORBIS_QUALITY = 0.6;  // libsndfile's 0..1 scale, about 190 kbit/s stereo

std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

#if !defined(_WIN32)
int libsndfileFormat(const SoundFileFormat& format, bool rf64)
{
    switch (format.type) {
    case SoundFileType::Wav:
        return (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
               (format.floatSamples ? SF_FORMAT_FLOAT : format.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    case SoundFileType::Flac:
        return SF_FORMAT_FLAC | (format.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    case SoundFileType::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFileType::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}
#endif

WavSampleFormat wavFormat(const SoundFileFormat& format)
{
    return format.floatSamples ? WavSampleFormat::Float32
                               : format.bits == 24 ? WavSampleFormat::Pcm24 : WavSampleFormat::Pcm16;
}

} // namespace

bool soundFileTypeOf(const std::string& path, SoundFileType& type, std::string& error)
{
    // Standard output, a device, a FIFO: WAV, as it is for "-". A directory is the output
    // target's to refuse.
    struct stat st;
    if (path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        type = SoundFileType::Wav;
        return true;
    }
    const std::string extension = lowerExtension(path);
    for (const Extension& known : EXTENSIONS)
        if (extension == known.name) {
            type = known.type;
            return true;
        }
    error = path + ": " + (extension.empty() ? "no extension" : "unknown extension \"" + extension + "\"") +
            " (known: .wav .flac .ogg .opus, or - for WAV on standard output)";
    return false;
}

std::string soundFileFormatError(const SoundFileFormat& format, uint32_t rate, bool bitsGiven)
{
    if (format.bits != 16 && format.bits != 24)
        return "--bits takes 16 or 24";
    const bool lossy = format.type == SoundFileType::Ogg || format.type == SoundFileType::Opus;
    if (format.floatSamples && format.type != SoundFileType::Wav)
        return "--float is for WAV files only";
    if (lossy && bitsGiven)
        return "--bits does not apply to " + soundFileFormatName(format);
    if (format.type == SoundFileType::Opus && std::find(std::begin(OPUS_RATES), std::end(OPUS_RATES), rate) ==
                                                   std::end(OPUS_RATES))
        return "Ogg Opus holds 8000, 12000, 16000, 24000 or 48000 Hz, not " + std::to_string(rate);
    return {};
}

std::string soundFileFormatName(const SoundFileFormat& format)
{
    switch (format.type) {
    case SoundFileType::Wav:
        return format.floatSamples ? "32-bit float WAV" : std::to_string(format.bits) + "-bit PCM WAV";
    case SoundFileType::Flac:
        return std::to_string(format.bits) + "-bit FLAC";
    case SoundFileType::Ogg:
        return "Ogg Vorbis";
    case SoundFileType::Opus:
        return "Ogg Opus";
    }
    return {};
}

bool SoundFileWriter::fail(const std::string& what)
{
    error_ = path_ + ": " + what;
    abandon();
    return false;
}

bool SoundFileWriter::wavDone(bool ok)
{
    if (!ok)
        error_ = wav_.error();
    return ok;
}

void SoundFileWriter::abandon()
{
#if !defined(_WIN32)
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
#endif
    target_.abandon();
    wav_.abandon();
}

bool SoundFileWriter::create(const std::string& path, uint32_t rate, const SoundFileFormat& format,
                             uint32_t maxFrames, uint64_t totalFrames)
{
    abandon();
    path_ = path;
    error_.clear();
    rf64_ = format.type == SoundFileType::Wav && !wavLengthError(wavFormat(format), totalFrames).empty();
    useWav_ = format.type == SoundFileType::Wav && !rf64_;
    if (useWav_)
        return wavDone(wav_.create(path, rate, wavFormat(format), maxFrames, totalFrames));
#if defined(_WIN32)
    return fail(soundFileFormatName(format) + (rf64_ ? " (RF64, for its length)" : "") +
                " needs libsndfile, which this Windows build lacks; write a .wav file");
#else
    std::string error;
    const int fd = target_.open(path, error);
    if (fd < 0) {
        error_ = error;
        return false;
    }
    if (!target_.replacing())
        return fail(soundFileFormatName(format) + (rf64_ ? " (RF64, for its length)" : "") +
                    " needs a file that can be sought, not a pipe or a device");
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = libsndfileFormat(format, rf64_);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        return fail(std::string("cannot write ") + soundFileFormatName(format) + ": " + sf_strerror(nullptr));
    // Samples beyond full scale are held there rather than wrapped around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool lossy = format.type == SoundFileType::Ogg || format.type == SoundFileType::Opus;
    pcmBits_ = lossy || format.floatSamples ? 0 : format.bits;
    pcm_.assign(pcmBits_ != 0 ? 2 * size_t(maxFrames) : 0, 0);
    if (format.type == SoundFileType::Ogg) {
        double quality = VORBIS_QUALITY;
        sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    return true;
#endif
}

bool SoundFileWriter::write(const float* samples, uint32_t frames)
{
    if (useWav_)
        return wavDone(wav_.write(samples, frames));
#if defined(_WIN32)
    return false;
#else
    if (file_ == nullptr)
        return false;
    if (pcmBits_ != 0) {
        if (2 * size_t(frames) > pcm_.size())
            return fail("a write larger than the file was created for");
        for (size_t i = 0; i < 2 * size_t(frames); ++i)
            pcm_[i] = pcmBits_ == 24 ? int(uint32_t(pcm24Sample(samples[i])) << 8)
                                     : int(uint32_t(int32_t(pcmSample(samples[i]))) << 16);
        if (sf_writef_int(file_, pcm_.data(), sf_count_t(frames)) != sf_count_t(frames))
            return fail(std::string("write failed: ") + sf_strerror(file_));
        return true;
    }
    if (sf_writef_float(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
        return fail(std::string("write failed: ") + sf_strerror(file_));
    return true;
#endif
}

bool SoundFileWriter::finish()
{
    if (useWav_)
        return wavDone(wav_.finish());
#if defined(_WIN32)
    return false;
#else
    if (file_ == nullptr)
        return false;
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0)
        return fail(std::string("cannot complete the file: ") + sf_error_number(closed));
    std::string error;
    if (!target_.commit(error)) {
        error_ = error;
        return false;
    }
    return true;
#endif
}

}  // namespace tallisk
