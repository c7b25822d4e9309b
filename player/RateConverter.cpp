// The converter over libsoxr.
#include "player/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include <soxr.h>

namespace tallisk {

namespace {

// Output is made in pieces of this size in pull mode, whatever the callers ask for.
constexpr uint32_t PULL_PIECE_FRAMES = 64;
// The silence that warms a new resampler, before rounding; the same for every block size,
// so that the stream does not depend on it.
constexpr uint64_t WARM_UP_FRAMES = 65536;
static_assert(WARM_UP_FRAMES >= 4 * RateConverter::MAX_BLOCK_FRAMES);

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
    if (inputRate == outputRate) {
        passThrough_ = true;
        return true;
    }
    if (source != nullptr) {
        input_ = std::make_unique<float[]>(size_t(OUTPUT_CHANNELS) * maxFrames);
        output_ = std::make_unique<float[]>(size_t(OUTPUT_CHANNELS) * PULL_PIECE_FRAMES);
    }
    return create(error);
}

bool RateConverter::create(std::string& error)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t problem = nullptr;
    resampler_ = soxr_create(inputRate_, outputRate_, OUTPUT_CHANNELS, &problem, &io, &quality, &runtime);
    if (problem == nullptr) {
        warmUp();
        if (source_ != nullptr)
            problem = soxr_set_input_fn(resampler_, supplyInput, this, maxFrames_);
    }
    if (problem != nullptr) {
        const std::string what = problem;
        close();
        return fail(error, "sample rate conversion from " + std::to_string(inputRate_) + " Hz to " +
                               std::to_string(outputRate_) + " Hz: " + what);
    }
    flushing_ = false;
    sourceEnded_ = false;
    outputStart_ = outputEnd_ = 0;
    return true;
}

// soxr makes its stage buffers on first use and grows its queues to the largest call seen.
// Running silence through it here, at the largest block size, does all of that now, where
// allocating is allowed. The silence must end on an instant that is a whole number of
// frames at both rates, so that the output frames it gave rise to can be dropped and the
// stream proper still starts at output frame 0; rates with no such instant are not warmed.
void RateConverter::warmUp()
{
    discard_ = 0;
    const double in = inputRate_;
    const double out = outputRate_;
    if (in != std::floor(in) || out != std::floor(out) || in > 1e9 || out > 1e9)
        return;
    const uint64_t common = std::gcd(uint64_t(in), uint64_t(out));
    const uint64_t period = uint64_t(in) / common;
    const uint64_t silence = (WARM_UP_FRAMES + period - 1) / period * period;
    if (silence > 16 * WARM_UP_FRAMES)
        return;
    discard_ = silence / period * (uint64_t(out) / common);

    const uint32_t capacity = 2 * maxFrames_ + 8192;
    const std::vector<float> zeros(size_t(OUTPUT_CHANNELS) * maxFrames_, 0.0f);
    std::vector<float> scratch(size_t(OUTPUT_CHANNELS) * capacity);
    // Half the silence goes in whole, the rest only as the room for output asks, as
    // process feeds it; both ways grow different queues.
    uint64_t fed = 0;
    while (fed < silence / 2) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(maxFrames_, silence / 2 - fed));
        size_t made = 0;
        // With no count of input used asked for, soxr takes the whole piece.
        soxr_process(resampler_, zeros.data(), piece, nullptr, scratch.data(), capacity, &made);
        discard_ -= std::min<uint64_t>(discard_, made);
        fed += piece;
    }
    // Uneven pieces and rooms, so that every queue meets its worst case here.
    const uint32_t pieces[] = {maxFrames_, 1, maxFrames_ / 3 + 1, maxFrames_, 64, maxFrames_};
    const uint32_t rooms[] = {capacity, 1, maxFrames_, 7, capacity / 2, maxFrames_ / 2 + 1, capacity};
    for (uint32_t k = 0; fed < silence; ++k) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(pieces[k % std::size(pieces)], silence - fed));
        size_t used = 0;
        size_t made = 0;
        soxr_process(resampler_, zeros.data(), piece, &used, scratch.data(), rooms[k % std::size(rooms)], &made);
        discard_ -= std::min<uint64_t>(discard_, made);
        fed += used;
    }
    for (;;) {
        size_t made = 0;
        soxr_process(resampler_, zeros.data(), 0, nullptr, scratch.data(), capacity, &made);
        if (made == 0)
            break;
        discard_ -= std::min<uint64_t>(discard_, made);
    }
}

uint32_t RateConverter::dropLeading(float* out, uint32_t made)
{
    if (discard_ == 0 || made == 0)
        return made;
    const uint32_t drop = uint32_t(std::min<uint64_t>(discard_, made));
    std::memmove(out, out + size_t(OUTPUT_CHANNELS) * drop, sizeof(float) * OUTPUT_CHANNELS * (made - drop));
    discard_ -= drop;
    return made - drop;
}

void RateConverter::close()
{
    if (resampler_ != nullptr)
        soxr_delete(resampler_);
    resampler_ = nullptr;
    passThrough_ = false;
    flushing_ = false;
    sourceEnded_ = false;
    input_.reset();
    output_.reset();
    outputStart_ = outputEnd_ = 0;
}

bool RateConverter::reset(std::string& error)
{
    if (passThrough_) {
        sourceEnded_ = false;
        return true;
    }
    if (resampler_ == nullptr)
        return fail(error, "sample rate conversion: reset before open");
    soxr_delete(resampler_);
    resampler_ = nullptr;
    return create(error);
}

RateConverter::Result RateConverter::process(const float* in, uint32_t inFrames, float* out, uint32_t outCapacity)
{
    Result result{0, 0};
    if (passThrough_) {
        const uint32_t n = std::min(inFrames, outCapacity);
        std::memcpy(out, in, sizeof(float) * OUTPUT_CHANNELS * n);
        result.written = result.consumed = n;
        return result;
    }
    if (resampler_ == nullptr || flushing_)
        return result;
    // soxr takes only the input that the room for output needs, so its buffers stay at the
    // size they were created with as long as each piece of input is bounded.
    while (result.written < outCapacity && result.consumed < inFrames) {
        const uint32_t piece = std::min(inFrames - result.consumed, maxFrames_);
        size_t used = 0;
        size_t made = 0;
        soxr_process(resampler_, in + size_t(OUTPUT_CHANNELS) * result.consumed, piece, &used,
                     out + size_t(OUTPUT_CHANNELS) * result.written, outCapacity - result.written, &made);
        result.consumed += uint32_t(used);
        result.written += dropLeading(out + size_t(OUTPUT_CHANNELS) * result.written, uint32_t(made));
        if (used == 0 && made == 0)
            break;
    }
    return result;
}

uint32_t RateConverter::flush(float* out, uint32_t outCapacity)
{
    if (passThrough_ || resampler_ == nullptr || outCapacity == 0)
        return 0;
    flushing_ = true;
    for (;;) {
        size_t made = 0;
        soxr_process(resampler_, nullptr, 0, nullptr, out, outCapacity, &made);
        if (made == 0)
            return 0;
        if (const uint32_t kept = dropLeading(out, uint32_t(made)))
            return kept;
    }
}

size_t RateConverter::supplyInput(void* self, const void** data, size_t requested)
{
    RateConverter& converter = *static_cast<RateConverter*>(self);
    *data = converter.input_.get();
    if (converter.sourceEnded_)
        return 0;
    const uint32_t n = uint32_t(std::min<size_t>(requested, converter.maxFrames_));
    const uint32_t got = n == 0 ? 0 : converter.source_(converter.sourceContext_, converter.input_.get(), n);
    if (got == 0 && n != 0)
        converter.sourceEnded_ = true;
    return got;
}

uint32_t RateConverter::refill()
{
    outputStart_ = 0;
    for (;;) {
        const uint32_t made = uint32_t(soxr_output(resampler_, output_.get(), PULL_PIECE_FRAMES));
        outputEnd_ = dropLeading(output_.get(), made);
        if (made == 0 || outputEnd_ != 0)
            return outputEnd_;
    }
}

uint32_t RateConverter::pull(float* out, uint32_t frames)
{
    if (source_ == nullptr)
        return 0;
    uint32_t done = 0;
    if (passThrough_) {
        while (done < frames && !sourceEnded_) {
            const uint32_t n = std::min(frames - done, maxFrames_);
            const uint32_t got = source_(sourceContext_, out + size_t(OUTPUT_CHANNELS) * done, n);
            if (got == 0)
                sourceEnded_ = true;
            done += got;
        }
        return done;
    }
    if (resampler_ == nullptr)
        return 0;
    while (done < frames) {
        if (outputStart_ == outputEnd_ && refill() == 0)
            break;
        const uint32_t n = std::min(frames - done, outputEnd_ - outputStart_);
        std::memcpy(out + size_t(OUTPUT_CHANNELS) * done, output_.get() + size_t(OUTPUT_CHANNELS) * outputStart_,
                    sizeof(float) * OUTPUT_CHANNELS * n);
        outputStart_ += n;
        done += n;
    }
    return done;
}

}  // namespace tallisk
