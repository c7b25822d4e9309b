// The rate converter: accuracy against an exact sine, stream lengths, independence from
// how the stream is cut into calls, pass-through, errors and allocation-free calls.
#include "player/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/AllocationCounter.h"

using namespace tallisk;

namespace {

constexpr double PI = 3.14159265358979323846;

// Stereo: a sine on the left, the same sine at a third of the frequency on the right.
std::vector<float> sine(double rate, double hz, uint32_t frames, uint32_t offset = 0)
{
    std::vector<float> out(2 * size_t(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i + offset) / rate;
        out[2 * i] = float(0.5 * std::sin(2 * PI * hz * t));
        out[2 * i + 1] = float(0.5 * std::sin(2 * PI * hz / 3 * t));
    }
    return out;
}

std::vector<float> pushAll(RateConverter& converter, const std::vector<float>& in, uint32_t inPiece, uint32_t outPiece)
{
    std::vector<float> out;
    std::vector<float> buffer(2 * size_t(outPiece));
    const uint32_t frames = uint32_t(in.size() / 2);
    uint32_t at = 0;
    while (at < frames) {
        const uint32_t n = std::min(inPiece, frames - at);
        uint32_t taken = 0;
        while (taken < n) {
            const RateConverter::Result r = converter.process(in.data() + 2 * size_t(at + taken), n - taken,
                                                              buffer.data(), outPiece);
            out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * r.written);
            taken += r.consumed;
            if (r.consumed == 0 && r.written == 0)
                ADD_FAILURE() << "process made no progress";
            if (r.consumed == 0 && r.written == 0)
                return out;
        }
        at += n;
    }
    while (const uint32_t n = converter.flush(buffer.data(), outPiece))
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
    return out;
}

struct SineSource {
    std::vector<float> samples;
    uint32_t at = 0;
    static uint32_t fill(void* context, float* out, uint32_t maxFrames)
    {
        SineSource& s = *static_cast<SineSource*>(context);
        const uint32_t n = std::min(maxFrames, uint32_t(s.samples.size() / 2) - s.at);
        std::memcpy(out, s.samples.data() + 2 * size_t(s.at), sizeof(float) * 2 * n);
        s.at += n;
        return n;
    }
};

std::vector<float> pullAll(RateConverter& converter, uint32_t block)
{
    std::vector<float> out;
    std::vector<float> buffer(2 * size_t(block));
    while (const uint32_t n = converter.pull(buffer.data(), block))
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

struct RatePair {
    double in;
    double out;
};
constexpr RatePair RATE_PAIRS[] = {{44100, 48000}, {44100, 96000}, {44100, 88200}, {44100, 22050},
                                   {48000, 44100}, {44100, 8000}};

TEST(RateConverterTest, ConvertedSineMatchesTheExactSineAtTheNewRateWithNoDelay)
{
    constexpr uint32_t FRAMES = 44100 / 2;
    for (const RatePair& rates : RATE_PAIRS) {
        SCOPED_TRACE(std::to_string(rates.in) + " -> " + std::to_string(rates.out));
        RateConverter converter;
        std::string error;
        ASSERT_TRUE(converter.open(rates.in, rates.out, 512, error)) << error;
        const std::vector<float> out = pushAll(converter, sine(rates.in, 440, FRAMES), 512, 300);
        const double expectedFrames = FRAMES * rates.out / rates.in;
        EXPECT_NEAR(double(out.size() / 2), expectedFrames, 1.0);
        // Away from the abrupt start and end, where the filter rings.
        const uint32_t frames = uint32_t(out.size() / 2);
        const uint32_t margin = uint32_t(rates.out / 20);
        const std::vector<float> exact = sine(rates.out, 440, frames);
        float worst = 0;
        for (uint32_t i = 2 * margin; i < 2 * (frames - margin); ++i)
            worst = std::max(worst, std::fabs(out[i] - exact[i]));
        EXPECT_LT(worst, 1e-5f);
    }
}

TEST(RateConverterTest, OutputDoesNotDependOnHowTheStreamIsCut)
{
    const std::vector<float> in = sine(44100, 1000, 20000);
    RateConverter converter;
    std::string error;
    ASSERT_TRUE(converter.open(44100, 48000, 4096, error)) << error;
    const std::vector<float> reference = pushAll(converter, in, 4096, 4096);

    struct Cut {
        uint32_t inPiece;
        uint32_t outPiece;
    };
    for (const Cut cut : {Cut{1, 1}, Cut{1, 4096}, Cut{64, 7}, Cut{1000, 1000}, Cut{20000, 4096}}) {
        SCOPED_TRACE("push " + std::to_string(cut.inPiece) + "/" + std::to_string(cut.outPiece));
        ASSERT_TRUE(converter.reset(error)) << error;
        EXPECT_TRUE(sameBits(pushAll(converter, in, cut.inPiece, cut.outPiece), reference));
    }
    for (const uint32_t block : {1u, 64u, 256u, 1000u, 4096u}) {
        SCOPED_TRACE("pull " + std::to_string(block));
        SineSource source{in};
        RateConverter pulled;
        ASSERT_TRUE(pulled.open(44100, 48000, 256, error, SineSource::fill, &source)) << error;
        EXPECT_TRUE(sameBits(pullAll(pulled, block), reference));
    }
}

TEST(RateConverterTest, EqualRatesPassTheSamplesThroughUntouched)
{
    const std::vector<float> in = sine(44100, 1000, 5000);
    RateConverter converter;
    std::string error;
    ASSERT_TRUE(converter.open(44100, 44100, 1000, error)) << error;
    EXPECT_TRUE(converter.passesThrough());
    EXPECT_TRUE(sameBits(pushAll(converter, in, 333, 100), in));

    SineSource source{in};
    RateConverter pulled;
    ASSERT_TRUE(pulled.open(44100, 44100, 64, error, SineSource::fill, &source)) << error;
    EXPECT_TRUE(sameBits(pullAll(pulled, 1000), in));
}

TEST(RateConverterTest, ResetStartsTheStreamAfresh)
{
    const std::vector<float> in = sine(44100, 1000, 3000);
    SineSource source{in};
    RateConverter converter;
    std::string error;
    ASSERT_TRUE(converter.open(44100, 96000, 256, error, SineSource::fill, &source)) << error;
    const std::vector<float> first = pullAll(converter, 100);
    source.at = 0;
    ASSERT_TRUE(converter.reset(error)) << error;
    EXPECT_TRUE(sameBits(pullAll(converter, 100), first));
}

TEST(RateConverterTest, UnusableRatesAreRefusedWithTheReason)
{
    struct Case {
        double in;
        double out;
        uint32_t maxFrames;
        const char* expected;
    };
    const Case cases[] = {
        {0, 48000, 64, "rates must be positive"},
        {44100, -1, 64, "rates must be positive"},
        {NAN, 48000, 64, "rates must be positive"},
        {44100, INFINITY, 64, "rates must be positive"},
        {44100, 48000, 0, "at least one frame"},
    };
    for (const Case& c : cases) {
        RateConverter converter;
        std::string error;
        EXPECT_FALSE(converter.open(c.in, c.out, c.maxFrames, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_FALSE(converter.isOpen());
    }
}

TEST(RateConverterTest, StreamingCallsAllocateNothing)
{
    if (!allocationsCounted())
        GTEST_SKIP() << "the sanitizer owns the allocator";
    const std::vector<float> in = sine(44100, 1000, 44100);
    std::vector<float> out(2 * 8192);
    // The pulled source never ends, as a synthesizer does not.
    const auto endless = [](void*, float* out, uint32_t maxFrames) {
        std::fill(out, out + 2 * size_t(maxFrames), 0.25f);
        return maxFrames;
    };
    for (const RatePair& rates : RATE_PAIRS) {
        SCOPED_TRACE(std::to_string(rates.in) + " -> " + std::to_string(rates.out));
        RateConverter pushed;
        std::string error;
        ASSERT_TRUE(pushed.open(rates.in, rates.out, 4096, error)) << error;
        RateConverter pulled;
        ASSERT_TRUE(pulled.open(rates.in, rates.out, 4096, error, endless, nullptr)) << error;

        armAllocationCounter();
        uint32_t at = 0;
        for (uint32_t piece : {1u, 64u, 4096u, 1000u, 4096u, 4096u}) {
            const RateConverter::Result r = pushed.process(in.data() + 2 * size_t(at), piece, out.data(), 8192);
            at += r.consumed;
        }
        EXPECT_EQ(disarmAllocationCounter(), 0u) << "process";
        armAllocationCounter();
        for (uint32_t block : {1u, 64u, 4096u, 1000u, 8192u, 8192u})
            pulled.pull(out.data(), block);
        EXPECT_EQ(disarmAllocationCounter(), 0u) << "pull";
    }
}

}  // namespace
