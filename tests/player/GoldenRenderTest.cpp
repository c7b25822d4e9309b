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
#include "tests/synth/TestPatches.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t RENDER_FRAMES = 16384;

constexpr uint32_t BLOCK_FRAMES = 1024;

const std::string EXPECTED_FILE = std::string(GOLDEN_DIR) + "/renders.txt";
const std::string REFERENCE_DIR = std::string(GOLDEN_REFERENCE_DIR) + "/features";

struct GoldenCase {
    const char* name;
    std::function<void(std::vector<uint8_t>& patch, std::vector<uint8_t>& globals)> shape;
    const char* speech = nullptr;  // sung on channel 15 when set
};

void setOsc(std::vector<uint8_t>& p, int osc, uint8_t mode, uint8_t color = 64, uint8_t gain = 127)
{
    uint8_t* o = &p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * osc];
    o[0] = mode;
    o[4] = color;
    o[5] = gain;
}

void setFilter(std::vector<uint8_t>& p, uint8_t mode, uint8_t cutoff, uint8_t resonance)
{
    p[VOICE_FILTERS] = mode;
    p[VOICE_FILTERS + 1] = cutoff;
    p[VOICE_FILTERS + 2] = resonance;
}

const GoldenCase CASES[] = {
    {"osc_trisaw", [](auto& p, auto&) { setOsc(p, 0, OSC_TRISAW, 20); }},
    {"osc_pulse", [](auto& p, auto&) { setOsc(p, 0, OSC_PULSE, 40); }},
    {"osc_sine_ring", [](auto& p, auto&) {
         setOsc(p, 0, OSC_SINE);
         setOsc(p, 1, OSC_SINE, 64, 100);
         p[VOICE_OSCILLATORS + 6 + 1] = 1;  // ring modulation
         p[VOICE_OSCILLATORS + 6 + 2] = 71;
     }},
    {"osc_noise", [](auto& p, auto&) { setOsc(p, 0, OSC_NOISE, 90); }},
    {"osc_fm", [](auto& p, auto&) {
         setOsc(p, 0, OSC_SINE, 64, 60);
         setOsc(p, 1, OSC_FM);
     }},
    {"osc_aux", [](auto& p, auto&) { setOsc(p, 1, OSC_AUX_A, 64, 90); }},
    {"filter_state_variable", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setFilter(p, FILTER_LOWPASS, 70, 100);
         p[VOICE_FILTERS + 3] = FILTER_HIGHPASS;
         p[VOICE_FILTERS + 4] = 40;
         p[VOICE_ROUTING] = ROUTING_SERIAL;
     }},
    {"filter_bands_parallel", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 30);
         setFilter(p, FILTER_BANDPASS, 80, 110);
         p[VOICE_FILTERS + 3] = FILTER_NOTCH;
         p[VOICE_FILTERS + 4] = 60;
         p[VOICE_ROUTING] = ROUTING_PARALLEL;
         p[VOICE_BALANCE] = 40;
     }},
    {"filter_ladder", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         setFilter(p, FILTER_LADDER_LOW, 60, 120);
     }},
    {"filter_ladder_high_peak", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LADDER_HIGH, 50, 60);
         p[VOICE_FILTERS + 3] = FILTER_PEAK;
         p[VOICE_FILTERS + 4] = 90;
         p[VOICE_ROUTING] = ROUTING_SERIAL;
     }},
    {"distortion_voice", [](auto& p, auto&) {
         p[VOICE_DISTORTION] = DIST_OVERDRIVE;
         p[VOICE_DISTORTION + 1] = 110;
         p[VOICE_DISTORTION + 2] = 40;
     }},
    {"distortion_channel_crush", [](auto& p, auto&) {
         p[CHANNEL_DISTORTION + 59] = DIST_CRUSH;
         p[CHANNEL_DISTORTION + 60] = 90;
         p[CHANNEL_DISTORTION + 61] = 100;
     }},
    {"distortion_decimate_clip", [](auto& p, auto&) {
         p[VOICE_DISTORTION] = DIST_DECIMATE;
         p[VOICE_DISTORTION + 2] = 70;
         p[CHANNEL_DISTORTION + 59] = DIST_CLIP;
         p[CHANNEL_DISTORTION + 60] = 100;
         p[CHANNEL_DISTORTION + 61] = 100;
     }},
    {"distortion_filter_mode", [](auto& p, auto&) {
         p[CHANNEL_DISTORTION + 59] = DIST_FILTER + 2;
         p[CHANNEL_DISTORTION + 60] = 80;
         p[CHANNEL_DISTORTION + 61] = 70;
         p[CHANNEL_DISTORTION + 62] = 90;
     }},
    {"chorus", [](auto& p, auto&) {
         uint8_t* c = &p[CHANNEL_CHORUS + 59];
         c[0] = 96;
         c[1] = 90;
         c[2] = 20;
         c[3] = 30;
         c[4] = 70;
         c[5] = 30;
         c[6] = 0;
     }},
    {"compressor", [](auto& p, auto&) {
         uint8_t* c = &p[CHANNEL_COMPRESSOR + 59];
         c[0] = 1;
         c[1] = 1;
         c[2] = 1;
         c[3] = 10;
         c[4] = 40;
         c[5] = 90;
         c[6] = 30;
         c[7] = 60;
         c[8] = 64;
     }},
    {"bass_boost", [](auto& p, auto&) {
         setOsc(p, 0, OSC_TRISAW, 0);
         p[CHANNEL_BASS_BOOST + 59] = 100;
     }},
    {"reverb", [](auto& p, auto& g) {
         p[64] = 100;
         g[GLOBAL_REVERB] = 90;
         g[GLOBAL_REVERB + 1] = 80;
         g[GLOBAL_REVERB + 2] = 20;
         g[GLOBAL_REVERB + 3] = 100;
     }},
    {"delay", [](auto& p, auto& g) {
         p[65] = 110;
         g[GLOBAL_DELAY] = 100;
         g[GLOBAL_DELAY + 1] = 90;
         g[GLOBAL_DELAY + 2] = 8;
         g[GLOBAL_DELAY + 3] = 12;
         g[GLOBAL_DELAY + 4] = 40;
         g[GLOBAL_DELAY + 5] = 10;
     }},
    {"master_filters_compressor", [](auto&, auto& g) {
         g[GLOBAL_LOW_CUT] = 30;
         g[GLOBAL_HIGH_CUT] = 60;
         uint8_t* c = &g[GLOBAL_COMPRESSOR];
         c[0] = 2;
         c[1] = 2;
         c[3] = 20;
         c[4] = 30;
         c[5] = 100;
         c[6] = 20;
         c[7] = 50;
         c[8] = 70;
     }},
    {"modulation_lfo_envelope", [](auto& p, auto&) {
         setOsc(p, 0, OSC_PULSE, 64);
         setFilter(p, FILTER_LOWPASS, 40, 80);
         uint8_t* lfo = &p[VOICE_LFOS];
         lfo[0] = 3;   // sine
         lfo[3] = 80;  // rate
         lfo[6] = 60;  // amplify
         p = withRoutes(p, {MOD_SRC_LFO1, 100, uint8_t(VOICE_FILTERS + 1), MOD_SRC_ENV2, 90, uint8_t(VOICE_OSCILLATORS + 4),
                            MOD_SRC_VELOCITY, 80, uint8_t(VOICE_PANNING), MOD_SRC_NOTE, 70, 59});
         uint8_t* env2 = &p[VOICE_ENVELOPES + 6];
         env2[1] = 50;
         env2[2] = 20;
     }},
    {"speech", [](auto& p, auto&) { setOsc(p, 0, OSC_PULSE, 30); }, "hh eh 2l ow ! w er l d _"},
};

// The song: a short phrase on channel 0 (and on channel 1 for the aux case), or on the
// speech channel with a text.
std::vector<uint8_t> buildSong(const GoldenCase& c)
{
    std::vector<uint8_t> patch = plainPatch();
    std::vector<uint8_t> globals = openGlobals();
    c.shape(patch, globals);
    ImageBuilder b;
    b.timeDivision = 96;
    b.endTick = 400;
    b.tempo(0, 500000);
    b.globals = globals;
    b.patches = {patch, plainPatch()};
    const int channel = c.speech ? SPEECH_CHANNEL : 0;
    const uint8_t notes[] = {48, 55, 60, 64};
    for (int i = 0; i < 4; ++i) {
        const uint32_t tick = uint32_t(i) * 48;
        b.note(channel, tick, notes[i], uint8_t(70 + 15 * i)).note(channel, tick + 40, notes[i], 0);
    }
    if (c.speech) {
        b.speechTexts = {c.speech};
        for (uint32_t tick : {0u, 96u, 192u})
            b.note(channel, tick, 60, 100).note(channel, tick + 90, 60, 0);
    }
    if (std::strcmp(c.name, "osc_aux") == 0) {
        // Channel 0 plays a plain patch that sends to aux bus A; channel 1 hears it
        // through its aux oscillator.
        b.patches[1][62] = 100;
        b.program(0, 0, 1);
        b.program(1, 0, 0).note(1, 0, 60, 100).note(1, 300, 60, 0);
    }
    return b.build();
}

std::vector<float> render(const std::vector<uint8_t>& image, int threads = 1)
{
    auto player = std::make_unique<SongPlayer>();
    EXPECT_TRUE(player->open(image.data(), RATE));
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
            ASSERT_TRUE(player->open(image.data(), RATE));
            FrameWorkers workers(4);
            if (everyFrame)
                workers.shareEveryFrame();
            player->synth.workers = &workers;
            const std::vector<float> samples = renderGolden(*player, RENDER_FRAMES);
            player->synth.workers = nullptr;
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
        EXPECT_TRUE(player->open(image.data(), RATE));
        FrameWorkers workers(threads);
        workers.shareEveryFrame();
        player->synth.workers = &workers;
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
        player->synth.workers = nullptr;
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
