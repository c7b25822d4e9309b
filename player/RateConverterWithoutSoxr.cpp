// The converter where libsoxr is not to be had (the Windows build): equal rates pass the
// samples through, any other pair is refused with a way around it.
#include "player/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallisk {

namespace {


bool fail(std::string& error, const std::string& what)
{
    error = what;
    return false;
}

}  // namespace

bool RateConverter::open(double inputRate, double outputRate, uint32_t maxFrames, std::string& error,
                         Source source, void* sourceContext)
{
    close();
    if (!takeArguments(inputRate, outputRate, maxFrames, error, source, sourceContext))
        return false;
    if (inputRate != outputRate)
        return fail(error, "converting to " + std::to_string(std::lrint(outputRate)) +
                               " Hz needs libsoxr, which this Windows build lacks; use --synth-rate");
    passThrough_ = true;
    return true;
}

void RateConverter::close()
{
    passThrough_ = false;
    flushing_ = false;
    sourceEnded_ = false;
}

bool RateConverter::reset(std::string& error)
{
    if (!passThrough_)
        return fail(error, "sample rate conversion: reset before open");
    sourceEnded_ = false;
    return true;
}

RateConverter::Result RateConverter::process(const float* in, uint32_t inFrames, float* out, uint32_t outCapacity)
{
    Result result{0, 0};
    if (!passThrough_)
        return result;
    const uint32_t n = std::min(inFrames, outCapacity);
    std::memcpy(out, in, sizeof(float) * OUTPUT_CHANNELS * n);
    result.written = result.consumed = n;
    return result;
}

uint32_t RateConverter::flush(float*, uint32_t)
{
    return 0;
}

uint32_t RateConverter::pull(float* out, uint32_t frames)
{
    if (source_ == nullptr || !passThrough_)
        return 0;
    uint32_t done = 0;
    while (done < frames && !sourceEnded_) {
        const uint32_t n = std::min(frames - done, maxFrames_);
        const uint32_t got = source_(sourceContext_, out + size_t(OUTPUT_CHANNELS) * done, n);
        if (got == 0)
            sourceEnded_ = true;
        done += got;
    }
    return done;
}

}  // namespace tallisk
