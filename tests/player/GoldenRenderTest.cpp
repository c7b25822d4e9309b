// Golden renders: tiny songs, one per feature family, whose float samples must not change.
// SONG_GOLDEN_UPDATE=1 rewrites the expectations; review the diff and give the reason in
// the commit message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player/ImageBuilder.h"
#include "player/SongPlayer.h"
#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "dsp/NoiseSeed.h"
#include "synth/voice/Voice.h"
#include "tests/OneCore.h"
#include "tests/player/GoldenRecord.h"
#include "tests/player/GoldenSongs.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

constexpr uint32_t RENDER_FRAMES = 16384;

constexpr uint32_t BLOCK_FRAMES = 1024;

const std::string EXPECTED_FILE = std::string(GOLDEN_DIR) + "/renders.txt";
const std::string REFERENCE_DIR = std::string(GOLDEN_REFERENCE_DIR) + "/features";

std::vector<float> render(const std::vector<uint8_t>& image, int threads = 1)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    return threads == 1 ? renderGolden(*player, RENDER_FRAMES) : renderGolden(*player, RENDER_FRAMES, threads);
}

TEST(GoldenRender, EveryFeatureRendersTheSameSamples)
{
    setSampleHoldSeed(std::nullopt);
    std::map<std::string, GoldenRecord> expected = readRecords(EXPECTED_FILE);
    const bool update = std::getenv("SONG_GOLDEN_UPDATE") != nullptr;
    std::ostringstream written;
    for (const GoldenCase& c : CASES) {
        std::vector<float> samples = render(buildSong(c));
        float peak = 0.0f;
        for (float x : samples)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 1e-3f) << c.name << " renders silence";
        written << formatRecord(c.name, recordOf(samples, BLOCK_FRAMES));
        if (!update) {
            const std::optional<std::string> difference = checkGolden(c.name, samples, expected[c.name], REFERENCE_DIR);
            if (difference)
                ADD_FAILURE() << *difference;
        }
    }
    if (update) {
        std::ofstream(EXPECTED_FILE) << written.str();
        GTEST_SKIP() << "expectations rewritten to " << EXPECTED_FILE;
    }
}

// Threads share a frame's voices and strips; the sends, and so every sum, keep their order.
TEST(GoldenRender, EveryFeatureRendersTheSameSamplesOnAnyNumberOfThreads)
{
    setSampleHoldSeed(std::nullopt);
    if (std::getenv("SONG_GOLDEN_UPDATE") != nullptr)
        GTEST_SKIP() << "the expectations are being rewritten";
    std::map<std::string, GoldenRecord> expected = readRecords(EXPECTED_FILE);
    for (int threads : GOLDEN_THREAD_COUNTS)
        for (const GoldenCase& c : CASES) {
            const std::optional<std::string> difference =
                checkGolden(c.name, render(buildSong(c), threads), expected[c.name], REFERENCE_DIR);
            if (difference)
                ADD_FAILURE() << threads << " threads: " << *difference;
        }
    // Workers that seldom get a core: four threads on one, so the calling thread takes over
    // most shares and closes the seats of workers that have not begun. Once on every frame,
    // once resting between stretches of shared frames as a render on a busy machine does.
    const OneCore pinned;
    for (bool everyFrame : {true, false})
        for (const GoldenCase& c : CASES) {
            const std::vector<uint8_t> image = buildSong(c);
            auto player = std::make_unique<SongPlayer>();
            std::string error;
            ASSERT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
            FrameWorkers workers(4);
            if (everyFrame)
                workers.shareEveryFrame();
            player->synth.setWorkers(&workers);
            const std::vector<float> samples = renderGolden(*player, RENDER_FRAMES);
            player->synth.setWorkers(nullptr);
            const std::optional<std::string> difference = checkGolden(c.name, samples, expected[c.name], REFERENCE_DIR);
            if (difference)
                ADD_FAILURE() << "4 threads on one core" << (everyFrame ? "" : ", resting") << ": " << *difference;
        }
}

// With threads the samples of a frame are written once its master chain has run beside the
// next frame: one-sample pieces in both output forms, half of them added, more pieces to a
// frame than are held back, and a reset in the middle of a frame must all come out as on one
// thread.
TEST(GoldenRender, SamplesHandedOutBeforeTheirMasterChainRanArriveIntact)
{
    setSampleHoldSeed(std::nullopt);
    // The reset comes while the first pieces of a frame are still held back.
    constexpr uint32_t FRAMES = 4096, RESET_AT = 20 * 128 + 20;
    auto renderInPieces = [](const std::vector<uint8_t>& image, int threads) {
        auto player = std::make_unique<SongPlayer>();
        std::string error;
        EXPECT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
        FrameWorkers workers(threads);
        workers.shareEveryFrame();
        player->synth.setWorkers(&workers);
        player->play(0);
        std::vector<float> out(2 * size_t(FRAMES), 0.5f);
        uint32_t done = 0;
        const uint8_t reset[] = {MIDI_RESET, MIDI_END_MARKER};
        auto pieces = [&](float* at, uint32_t frames, uint32_t) {
            for (uint32_t i = 0; i < frames; ++i, ++done) {
                if (done == RESET_AT)
                    player->synth.processMidi(reset);
                float* sample = at + 2 * size_t(i);
                // One frame in the split form is laid out as in the interleaved one.
                player->synth.renderDeferred(sample, 1, done % 2 ? sample + 1 : nullptr, int32_t(done % 4 < 2));
            }
        };
        player->renderWith(out.data(), FRAMES, 0, pieces);
        player->synth.setWorkers(nullptr);
        return out;
    };
    for (const GoldenCase& c : CASES) {
        const std::vector<uint8_t> image = buildSong(c);
        const std::vector<float> one = renderInPieces(image, 1);
        const std::vector<float> shared = renderInPieces(image, 3);
        EXPECT_EQ(std::memcmp(one.data(), shared.data(), one.size() * sizeof(float)), 0) << c.name;
    }
}

// The comparison must be able to fail, and must say where: one sample's lowest bit changed is
// caught, and named exactly with the recorded render at hand, by its block without.
TEST(GoldenRender, OneChangedSampleIsCaughtAndLocated)
{
    const std::vector<float> recorded = render(buildSong(CASES[0]));
    const GoldenRecord record = readRecords(EXPECTED_FILE)[CASES[0].name];
    ASSERT_FALSE(goldenDifference(recorded, record, nullptr));
    struct Case {
        size_t index;
        const char* exactly;
        const char* byBlock;
    };
    const Case cases[] = {
        {0, "at frame 0, left: ", "in frames 0..1023, left "},
        {12345, "at frame 6172, right: ", "in frames 6144..7167, right "},
        {2 * RENDER_FRAMES - 1, "at frame 16383, right: ", "in frames 15360..16383, right "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sample " + std::to_string(c.index));
        std::vector<float> samples = recorded;
        uint32_t bits;
        std::memcpy(&bits, &samples[c.index], 4);
        bits ^= 1;
        std::memcpy(&samples[c.index], &bits, 4);

        const std::optional<std::string> exact = goldenDifference(samples, record, &recorded);
        ASSERT_TRUE(exact);
        EXPECT_NE(exact->find(c.exactly), std::string::npos) << *exact;
        EXPECT_NE(exact->find("expected " + describeSample(recorded[c.index])), std::string::npos) << *exact;
        EXPECT_NE(exact->find("1 of 32768 samples differ"), std::string::npos) << *exact;

        const std::optional<std::string> located = goldenDifference(samples, record, nullptr);
        ASSERT_TRUE(located);
        EXPECT_NE(located->find(c.byBlock), std::string::npos) << *located;
    }
}

// A failing check names the exact sample only against a kept render that is the recorded one.
TEST(GoldenRender, AFailingCheckComparesWithTheLastPassingRender)
{
    const std::vector<float> recorded = render(buildSong(CASES[0]));
    const GoldenRecord record = readRecords(EXPECTED_FILE)[CASES[0].name];
    std::vector<float> changed = recorded;
    changed[12345] = -changed[12345];
    const std::string dir = testing::TempDir() + "golden_reference_" + std::to_string(getpid());
    auto check = [&](const std::vector<float>& samples, const GoldenRecord& against) {
        return checkGolden("case", samples, against, dir).value_or("");
    };

    EXPECT_NE(check(changed, record).find("in frames 6144..7167, right "), std::string::npos) << "nothing kept";
    EXPECT_EQ(check(recorded, record), "");
    EXPECT_NE(check(changed, record).find("at frame 6172, right: "), std::string::npos) << "the recorded render kept";
    // A pass against another record keeps another render, which says nothing about this one.
    EXPECT_EQ(check(changed, recordOf(changed, BLOCK_FRAMES)), "");
    EXPECT_NE(check(changed, record).find("in frames 6144..7167, right "), std::string::npos) << "another render kept";
    std::filesystem::remove_all(dir);
}

} // namespace
