// WAV headers, sample conversion and the checked POSIX file work behind a safe replace.
#include "player/WavWriter.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "audio/SoundOutput.h"
#include "player/PortableFile.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallisk {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_IEEE_FLOAT = 3;

void putU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void putId(uint8_t* p, const char* id) { std::memcpy(p, id, 4); }

uint32_t headerSizeOf(WavSampleFormat format)
{
    return format == WavSampleFormat::Float32 ? FLOAT_HEADER_SIZE : PCM_HEADER_SIZE;
}

uint32_t bytesPerFrameOf(WavSampleFormat format)
{
    return format == WavSampleFormat::Pcm16 ? 4 : format == WavSampleFormat::Pcm24 ? 6 : 8;
}

} // namespace

int16_t pcmSample(float x)
{
    float v = x * PCM_SCALE;
    if (v != v)
        return 0;
    // Clamping before the rounding gives the same values as clamping after it, and lets
    // infinities saturate instead of meeting an out-of-range conversion.
    if (v > PCM_LIMIT)
        v = PCM_LIMIT;
    if (v < -PCM_LIMIT)
        v = -PCM_LIMIT;
    return int16_t(std::lrint(v));
}

int32_t pcm24Sample(float x)
{
    // In double: a float holds 24 bits, too few for the product to round only once.
    double v = double(x) * PCM24_SCALE;
    if (v != v)
        return 0;
    if (v > PCM24_LIMIT)
        v = PCM24_LIMIT;
    if (v < -PCM24_LIMIT)
        v = -PCM24_LIMIT;
    return int32_t(std::lrint(v));
}

void pcmSamples(const float* samples, uint8_t* out, uint32_t count)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    // The conversion rounds as lrint does, under the same rounding mode. A NaN fails the max
    // and min and is then masked to zero.
    const __m128 scale = _mm_set1_ps(PCM_SCALE), high = _mm_set1_ps(PCM_LIMIT), low = _mm_set1_ps(-PCM_LIMIT);
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale);
        a = _mm_and_ps(_mm_min_ps(_mm_max_ps(a, low), high), _mm_cmpord_ps(a, a));
        b = _mm_and_ps(_mm_min_ps(_mm_max_ps(b, low), high), _mm_cmpord_ps(b, b));
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
    }
#endif
    for (; i < count; ++i)
        putU16(out + 2 * i, uint16_t(pcmSample(samples[i])));
}

uint32_t wavHeader(uint8_t* out, WavSampleFormat format, uint32_t sampleRate, uint32_t dataSize)
{
    const bool pcm = format != WavSampleFormat::Float32;
    const uint32_t size = headerSizeOf(format);
    const uint32_t frameBytes = bytesPerFrameOf(format);
    putId(out, "RIFF");
    putU32(out + 4, dataSize + size - 8);
    putId(out + 8, "WAVE");
    putId(out + 12, "fmt ");
    putU32(out + 16, pcm ? 16 : 18);
    putU16(out + 20, pcm ? FORMAT_PCM : FORMAT_IEEE_FLOAT);
    putU16(out + 22, OUTPUT_CHANNELS);
    putU32(out + 24, sampleRate);
    putU32(out + 28, sampleRate * frameBytes);
    putU16(out + 32, frameBytes);
    putU16(out + 34, frameBytes / OUTPUT_CHANNELS * 8);
    uint8_t* data = out + 36;
    if (!pcm) {
        // A format other than PCM carries an extension size and a frame count.
        putU16(out + 36, 0);
        putId(out + 38, "fact");
        putU32(out + 42, 4);
        putU32(out + 46, dataSize / frameBytes);
        data = out + 50;
    }
    putId(data, "data");
    putU32(data + 4, dataSize);
    return size;
}

std::string wavLengthError(WavSampleFormat format, uint64_t frames)
{
    const uint64_t limit = (0xFFFFFFFFull - (headerSizeOf(format) - 8)) / bytesPerFrameOf(format);
    if (frames <= limit)
        return {};
    return "too long for a WAV file: " + std::to_string(frames) + " frames take " +
           std::to_string(frames * bytesPerFrameOf(format)) + " bytes; its 32-bit sizes hold " +
           std::to_string(limit) + " frames";
}

bool WavWriter::fail(const std::string& what, int errorNumber)
{
    error_ = path_ + ": " + what;
    if (errorNumber != 0)
        error_ += std::string(": ") + std::strerror(errorNumber);
    abandon();
    return false;
}

void WavWriter::abandon()
{
    target_.abandon();
    fd_ = -1;
}

bool WavWriter::writeAll(const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("write failed", errno);
        if (n == 0)
            return fail("write failed: nothing written", 0);
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

bool WavWriter::patch(uint32_t offset, uint32_t value)
{
    uint8_t bytes[4];
    putU32(bytes, value);
    if (::lseek(fd_, off_t(offset), SEEK_SET) != off_t(offset))
        return fail("seek failed", errno);
    return writeAll(bytes, 4);
}

bool WavWriter::create(const std::string& path, uint32_t sampleRate, WavSampleFormat format, uint32_t maxFrames,
                       uint64_t totalFrames)
{
    abandon();
    path_ = path;
    error_.clear();
    format_ = format;
    headerSize_ = headerSizeOf(format);
    bytesPerFrame_ = bytesPerFrameOf(format);
    maxFrames_ = maxFrames;
    dataSize_ = 0;

    // Found out now rather than after the whole song has been rendered.
    const std::string tooLong = wavLengthError(format, totalFrames);
    if (!tooLong.empty())
        return fail(tooLong, 0);
    expectedDataSize_ = uint32_t(totalFrames * bytesPerFrame_);
    std::string error;
    fd_ = target_.open(path, error);
    if (fd_ < 0) {
        error_ = error;
        return false;
    }

    block_.reset(new uint8_t[size_t(maxFrames) * bytesPerFrame_]);
    uint8_t header[FLOAT_HEADER_SIZE];
    // A header that cannot be patched later, on a pipe or a device, must be right at once.
    wavHeader(header, format, sampleRate, target_.replacing() ? TEMPLATE_DATA_SIZE : expectedDataSize_);
    return writeAll(header, headerSize_);
}

bool WavWriter::write(const float* samples, uint32_t frames)
{
    if (fd_ < 0)
        return false;
    const uint32_t bytes = frames * bytesPerFrame_;
    const uint32_t maxData = (0xFFFFFFFFu - (headerSize_ - 8)) / bytesPerFrame_ * bytesPerFrame_;
    if (frames > maxFrames_ || bytes > maxData - dataSize_)
        return fail("too long for a WAV file (its sizes are 32-bit)", 0);
    uint8_t* out = block_.get();
    const uint32_t count = 2 * frames;
    if (format_ == WavSampleFormat::Pcm16) {
        pcmSamples(samples, out, count);
    } else if (format_ == WavSampleFormat::Pcm24) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = uint32_t(pcm24Sample(samples[i]));
            out[3 * i] = uint8_t(v);
            out[3 * i + 1] = uint8_t(v >> 8);
            out[3 * i + 2] = uint8_t(v >> 16);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i)
            putU32(out + 4 * i, std::bit_cast<uint32_t>(samples[i]));
    }
    if (!writeAll(out, bytes))
        return false;
    dataSize_ += bytes;
    return true;
}

bool WavWriter::finish()
{
    if (fd_ < 0)
        return false;
    if (!target_.replacing()) {
        if (dataSize_ != expectedDataSize_)
            return fail("the render ended at " + std::to_string(dataSize_) + " bytes of samples, not the " +
                            std::to_string(expectedDataSize_) + " its header announces",
                        0);
    } else {
        const uint32_t dataOffset = headerSize_ - 4;
        if (!patch(dataOffset, dataSize_))
            return false;
        if (format_ == WavSampleFormat::Float32 && !patch(46, dataSize_ / bytesPerFrame_))
            return false;
        if (!patch(4, dataSize_ + headerSize_ - 8))
            return false;
    }
    fd_ = -1;
    std::string error;
    if (!target_.commit(error)) {
        error_ = error;
        return false;
    }
    return true;
}

}  // namespace tallisk
