// The embedded song at other output rates: as loud as at 44100 Hz (gated BS.1770 loudness),
// the same peak, and no sample clamped that was not clamped at 44100 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

namespace {

struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The K-weighting pre-filter and high-pass, designed for `rate` from their analogue prototypes.
void kWeighting(double rate, Biquad& shelf, Biquad& highPass)
{
    const double pi = 3.14159265358979323846;
    double k = std::tan(pi * 1681.974450955533 / rate);
    double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
             2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    k = std::tan(pi * 38.13547087602444 / rate);
    q = 0.5003270373238773;
    a0 = 1.0 + k / q + k * k;
    highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

struct Measure {
    double loudness = 0;  // LUFS, integrated with both gates
    double peak = 0;      // dBFS
    size_t clamped = 0;   // samples a 16-bit file holds at full scale
};

Measure measure(const std::vector<float>& samples, double rate)
{
    Measure m;
    Biquad shelf[2], highPass[2];
    kWeighting(rate, shelf[0], highPass[0]);
    kWeighting(rate, shelf[1], highPass[1]);
    const size_t frames = samples.size() / 2;
    const size_t step = size_t(rate / 10);  // 100 ms: blocks of 400 ms overlap by three quarters
    std::vector<double> power;              // of each 100 ms step, both channels summed
    double stepSum = 0, peak = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double x = samples[2 * i + c];
            peak = std::max(peak, std::fabs(x));
            m.clamped += std::fabs(x) >= 1.0;
            const double y = highPass[c].run(shelf[c].run(x));
            stepSum += y * y;
        }
        if ((i + 1) % step == 0) {
            power.push_back(stepSum / double(step));
            stepSum = 0;
        }
    }
    std::vector<double> blocks;
    for (size_t i = 3; i < power.size(); ++i)
        blocks.push_back((power[i] + power[i - 1] + power[i - 2] + power[i - 3]) / 4.0);
    auto lufs = [](double z) { return -0.691 + 10.0 * std::log10(z); };
    auto gatedMean = [&](double gate) {
        double sum = 0;
        size_t n = 0;
        for (double z : blocks)
            if (lufs(z) > gate) {
                sum += z;
                ++n;
            }
        return n != 0 ? sum / double(n) : 0.0;
    };
    const double relativeGate = lufs(gatedMean(-70.0)) - 10.0;
    m.loudness = lufs(gatedMean(std::max(-70.0, relativeGate)));
    m.peak = 20.0 * std::log10(peak);
    return m;
}

std::vector<float> renderAt(uint32_t rate, int& rateRead)
{
    const std::string path = testing::TempDir() + "loudness_" + std::to_string(rate) + "_" + std::to_string(getpid()) + ".wav";
    const std::string command = std::string(SONGTOOL) + " render --threads 1 --float -q --rate " + std::to_string(rate) + " -o " + path;
    std::vector<float> samples;
    if (std::system(command.c_str()) != 0)
        return samples;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file != nullptr && info.channels == 2) {
        samples.resize(size_t(info.frames) * 2);
        sf_readf_float(file, samples.data(), info.frames);
        rateRead = info.samplerate;
    }
    if (file != nullptr)
        sf_close(file);
    std::remove(path.c_str());
    return samples;
}

TEST(RateLoudness, TheEmbeddedSongSoundsTheSameAtEveryRate)
{
    int rate = 0;
    const std::vector<float> reference = renderAt(44100, rate);
    ASSERT_FALSE(reference.empty());
    const Measure base = measure(reference, 44100);
    EXPECT_GT(base.loudness, -30.0);
    for (uint32_t other : {22050u, 48000u, 96000u}) {
        SCOPED_TRACE(other);
        const std::vector<float> samples = renderAt(other, rate);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(uint32_t(rate), other);
        // As long as the 44100 Hz render, to a frame of the converted length.
        EXPECT_NEAR(double(samples.size() / 2), double(reference.size() / 2) * other / 44100.0, 1.0);
        const Measure m = measure(samples, other);
        EXPECT_NEAR(m.loudness, base.loudness, 0.2);
        EXPECT_NEAR(m.peak, base.peak, 0.5);
        EXPECT_LE(m.clamped, base.clamped);
        std::printf("%u Hz: %.2f LUFS (44100 Hz: %.2f), peak %.2f dBFS (%.2f), %zu clamped (%zu)\n", other,
                    m.loudness, base.loudness, m.peak, base.peak, m.clamped, base.clamped);
    }
}

} // namespace
