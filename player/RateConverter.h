// A streaming sample-rate converter for interleaved stereo float: very high quality,
// single-threaded, time-aligned (the filter's delay is taken out, so input frame 0 and
// output frame 0 are the same instant). Two ways to drive it: push input and collect
// what comes out (files), or ask for output frames and let it pull input from a source
// (a render callback). Equal rates pass the samples through untouched.
//
// Every allocation happens in open() (for whole-number rates; otherwise soxr may still
// allocate in the first calls): process and pull allocate nothing, take no lock and make no
// system call. flush (and a pull whose source has ended) may allocate, being the end of
// the stream; so may reset() and close(). The output is the same
// for every way of cutting the stream into calls, and push and pull give the same stream.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/SoundOutput.h"

struct soxr;
namespace tallisk {

// The source pieces a live stream's pull asks for: soxr takes the synthesizer's frames in
// pieces of at most this many.
constexpr uint32_t SOURCE_PIECE_FRAMES = 256;

class RateConverter {
public:
    // Fills at most `maxFrames` interleaved stereo frames at the input rate into `out` and
    // returns how many it wrote; 0 means the input has ended (the converter then drains).
    using Source = uint32_t (*)(void* context, float* out, uint32_t maxFrames);

    struct Result {
        uint32_t written;   // output frames
        uint32_t consumed;  // input frames
    };

    // Larger blocks are taken in pieces of this size.
    static constexpr uint32_t MAX_BLOCK_FRAMES = 16384;

    RateConverter() = default;
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;
    ~RateConverter() { close(); }

    // Converts from inputRate to outputRate (both in Hz, positive). `maxFrames` bounds the
    // input handed to one process call and the output asked of one pull call; larger calls
    // still work but are then processed in pieces. `source` may be null when only the push
    // interface is used. False, with `error` told why, when the rates are unusable or the
    // resampler cannot be created.
    bool open(double inputRate, double outputRate, uint32_t maxFrames, std::string& error, Source source = nullptr,
              void* sourceContext = nullptr);
    void close();
    // Back to the state open left: no input seen, nothing buffered.
    bool reset(std::string& error);

    // Push: takes input frames while there is room for output. Call again with the rest of
    // the input once the output has been taken away.
    Result process(const float* in, uint32_t inFrames, float* out, uint32_t outCapacity);
    // After the last process call: the remaining output, at most outCapacity frames per
    // call; 0 once everything is out.
    uint32_t flush(float* out, uint32_t outCapacity);

    // Pull: exactly `frames` output frames, unless the source ends (then fewer, and 0 once
    // drained). The output stream does not depend on how it is divided into pull calls.
    uint32_t pull(float* out, uint32_t frames);

    bool isOpen() const { return passThrough_ || resampler_ != nullptr; }
    bool passesThrough() const { return passThrough_; }
    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // How far, in input frames, a pull reads beyond the output frame it makes, at most, over
    // `seconds` of output: what a stream that holds only the events sent so far must be
    // ahead by. It depends only on the two rates, so a dry run over silence finds it; negative
    // when the converter cannot open.
    static double readAhead(double inputRate, double outputRate, uint32_t maxFrames, uint32_t seconds)
    {
        struct Probe {
            uint64_t supplied = 0;
            static uint32_t fill(void* context, float* out, uint32_t frames)
            {
                std::fill(out, out + 2 * size_t(frames), 0.0f);
                static_cast<Probe*>(context)->supplied += frames;
                return frames;
            }
        };
        Probe probe;
        RateConverter dry;
        std::string error;
        if (!dry.open(inputRate, outputRate, maxFrames, error, Probe::fill, &probe))
            return -1.0;
        const double ratio = inputRate / outputRate;
        double reach = 0.0;
        float frame[2];
        for (uint64_t d = 0; d < uint64_t(outputRate) * seconds; ++d) {
            dry.pull(frame, 1);
            reach = std::max(reach, double(probe.supplied) - double(d) * ratio);
        }
        return reach;
    }

private:
    // The checks and settings that open makes with or without a resampler.
    bool takeArguments(double inputRate, double outputRate, uint32_t maxFrames, std::string& error, Source source,
                       void* sourceContext)
    {
        const auto refuse = [&error](const std::string& what) {
            error = what;
            return false;
        };
        if (!(std::isfinite(inputRate) && inputRate > 0.0) || !(std::isfinite(outputRate) && outputRate > 0.0))
            return refuse("sample rate conversion: the rates must be positive (input " + std::to_string(inputRate) +
                          " Hz, output " + std::to_string(outputRate) + " Hz)");
        if (maxFrames == 0)
            return refuse("sample rate conversion: the largest block must hold at least one frame");
        inputRate_ = inputRate;
        outputRate_ = outputRate;
        maxFrames_ = std::min(maxFrames, MAX_BLOCK_FRAMES);
        source_ = source;
        sourceContext_ = sourceContext;
        return true;
    }
    static size_t supplyInput(void* self, const void** data, size_t requested);
    bool create(std::string& error);
    uint32_t refill();
    void warmUp();
    uint32_t dropLeading(float* out, uint32_t made);

    soxr* resampler_ = nullptr;
    bool passThrough_ = false;
    bool flushing_ = false;
    bool sourceEnded_ = false;
    double inputRate_ = 0.0;
    double outputRate_ = 0.0;
    uint32_t maxFrames_ = 0;
    Source source_ = nullptr;
    void* sourceContext_ = nullptr;
    // Pull mode: input frames from the source, and output made in fixed pieces so that the
    // stream is the same whatever the callers' block sizes.
    std::unique_ptr<float[]> input_;
    std::unique_ptr<float[]> output_;
    uint32_t outputStart_ = 0;
    uint32_t outputEnd_ = 0;
    uint64_t discard_ = 0;  // output frames still owed to the warming silence
};

}  // namespace tallisk
