// The embedded song: it passes the validating load, has the shape of a finished piece and
// renders to exactly the length that the load measured.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongLoader.h"
#include "player/SongPlayer.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Voice.h"
#include "tests/player/GoldenRecord.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t PATCH_LFO1_MODE = VOICE_LFOS;
constexpr uint32_t PATCH_LFO2_MODE = VOICE_LFOS + LFO_PARAM_COUNT;
constexpr size_t WAV_HEADER_SIZE = 44;
constexpr size_t BYTES_PER_FRAME = 4;  // 16-bit stereo
// The first thirty seconds (the intro and the sung verse begin), recorded in the golden
// folder; every speed-up must keep them. SONG_GOLDEN_UPDATE=1 rewrites the record.
constexpr uint32_t GOLDEN_FRAMES = 30 * RATE;
constexpr uint32_t GOLDEN_BLOCK_FRAMES = 4096;
const std::string OPENING = "opening";
const std::string EXPECTED_FILE = std::string(GOLDEN_DIR) + "/opening.txt";

TEST(EmbeddedSong, PassesTheValidatingLoad)
{
    SongImage song;
    const LoadResult result = loadSongImage(embeddedSongImage(), embeddedSongSize(), RATE, song);
    ASSERT_TRUE(result.ok) << result.describe();

    // Two and a half to four and a half minutes.
    EXPECT_GE(result.lengthFrames, 150u * RATE);
    EXPECT_LE(result.lengthFrames, 270u * RATE);

    int sounding = 0;
    for (const ChannelStreams& channel : song.channels)
        sounding += channel.notes.count > 0;
    EXPECT_GE(sounding, 10);
    EXPECT_GT(song.channels[15].notes.count, 0u) << "the speech channel sings";
    EXPECT_GT(song.speechTextCount, 1u);

    // The sample-and-hold LFO is seeded afresh on every run; the song must render the same.
    const uint32_t patches = song.patchCount();
    ASSERT_GT(patches, 0u);
    for (uint32_t p = 0; p < patches; ++p) {
        const Patch patch = song.patches().patch(p);
        EXPECT_NE(patch[PATCH_LFO1_MODE] & 7, LFO_SAMPLE_HOLD) << "program " << p;
        EXPECT_NE(patch[PATCH_LFO2_MODE] & 7, LFO_SAMPLE_HOLD) << "program " << p;
    }
}

TEST(EmbeddedSong, RendersToExactlyItsMeasuredLength)
{
    SongImage song;
    const LoadResult loaded = loadSongImage(embeddedSongImage(), embeddedSongSize(), RATE, song);
    ASSERT_TRUE(loaded.ok) << loaded.describe();

    static SongPlayer player;
    std::string error;
    ASSERT_TRUE(player.open(embeddedSongImage(), RATE, &error)) << error;
    EXPECT_EQ(player.lengthFrames, loaded.lengthFrames);

    const std::string path = testing::TempDir() + "embedded_song_" + std::to_string(getpid()) + ".wav";
    ASSERT_TRUE(player.renderToFile(path.c_str(), {}, &error)) << error;
    struct stat written {};
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    std::remove(path.c_str());
    EXPECT_EQ(size_t(written.st_size), WAV_HEADER_SIZE + BYTES_PER_FRAME * loaded.lengthFrames);
}

TEST(EmbeddedSong, OpeningRendersTheSameSamples)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    ASSERT_TRUE(player->open(embeddedSongImage(), RATE, &error)) << error;
    const std::vector<float> out = renderGolden(*player, GOLDEN_FRAMES);
    if (std::getenv("SONG_GOLDEN_UPDATE") == nullptr) {
        for (int threads : GOLDEN_THREAD_COUNTS) {
            const std::vector<float> shared = renderGolden(*player, GOLDEN_FRAMES, threads);
            EXPECT_EQ(std::memcmp(shared.data(), out.data(), out.size() * sizeof(float)), 0) << threads << " threads";
        }
    }
    float peak = 0.0f;
    for (float x : out)
        peak = std::max(peak, x < 0 ? -x : x);
    EXPECT_GT(peak, 0.05f) << "the opening is not silent";
    if (std::getenv("SONG_GOLDEN_UPDATE") != nullptr) {
        std::ofstream(EXPECTED_FILE) << formatRecord(OPENING, recordOf(out, GOLDEN_BLOCK_FRAMES));
        GTEST_SKIP() << "expectation rewritten to " << EXPECTED_FILE;
    }
    const std::optional<std::string> difference =
        checkGolden(OPENING, out, readRecords(EXPECTED_FILE)[OPENING], GOLDEN_REFERENCE_DIR);
    if (difference)
        ADD_FAILURE() << *difference;
}

} // namespace
