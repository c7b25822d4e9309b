// The player and the facade on a running sound output: state changes on one thread, the
// worker's renders on the other, kept apart by the output's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"
#include "player/SongFacade.h"
#include "player/SongPlayer.h"
#include "tests/TestFiles.h"
#include "tests/audio/LiveTestSong.h"

using namespace tallisk;

namespace {

constexpr double SONG_SECONDS = 4.0;
constexpr double CLOCK_SPEED = 8.0;  // the virtual device plays eight times as fast as real time

// Records what the player renders, and where a render begins right after a play.
struct Recorder {
    SongPlayer* player = nullptr;
    std::vector<float> samples = std::vector<float>(size_t(1) << 22);
    size_t used = 0;
    std::vector<size_t> starts;  // sample indices at which playback began afresh

    static void render(void* context, float* buffer, uint32_t frames)
    {
        auto* self = static_cast<Recorder*>(context);
        // Nothing but play leaves a playing player with no frames to go before its next step.
        const SongPlayer& p = *self->player;
        if (p.ready && p.sequencer.state == STATE_PLAYING && p.samplesToNext == 0)
            self->starts.push_back(self->used);
        self->player->render(buffer, frames, 0);
        const size_t n = 2 * size_t(frames);
        if (self->used + n > self->samples.size())
            return;
        std::memcpy(&self->samples[self->used], buffer, n * sizeof(float));
        self->used += n;
    }
};

std::vector<float> renderFromStart(const std::vector<uint8_t>& image, uint32_t frames)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    player->play(0);
    std::vector<float> out(2 * size_t(frames));
    for (uint32_t done = 0; done < frames;) {
        const uint32_t k = std::min<uint32_t>(frames - done, 1000);
        player->render(&out[2 * size_t(done)], k, 0);
        done += k;
    }
    return out;
}

std::string referenceFile(const std::vector<uint8_t>& image, const std::string& path)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    EXPECT_TRUE(player->renderToFile(path.c_str(), {}, error)) << error;
    return readFile(path);
}

template <class Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(PlayerHandOver, PlayWhileTheWorkerRendersAlwaysStartsFromAFreshSynthesizer)
{
    const std::vector<uint8_t> image = liveTestSong(SONG_SECONDS);
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    ASSERT_TRUE(player->open(image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    VirtualRing ring;
    ring.followClock(CLOCK_SPEED);
    SoundStream stream(ring);
    auto recorder = std::make_unique<Recorder>();
    recorder->player = player.get();
    player->attachOutput(&stream);
    ASSERT_TRUE(stream.open(&Recorder::render, recorder.get()));

    // The plays come at uneven times, so that they land in every part of a fill's cycle;
    // two that fall between the same two fills count as one.
    constexpr int PLAYS = 16;
    for (int i = 0; i < PLAYS; ++i) {
        player->play(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + (11 * i) % 37));
    }
    stream.close();
    player->attachOutput(nullptr);

    const size_t starts = recorder->starts.size();
    ASSERT_GE(starts, size_t(2));
    ASSERT_LE(starts, size_t(PLAYS));
    // Every piece between two plays is the song from its start, sample for sample.
    const std::vector<float> reference = renderFromStart(image, uint32_t(2 * SONG_SECONDS * 44100));
    recorder->starts.push_back(recorder->used);
    size_t compared = 0;
    for (size_t i = 0; i < starts; ++i) {
        const size_t begin = recorder->starts[i];
        const size_t length = std::min(recorder->starts[i + 1] - begin, reference.size());
        ASSERT_EQ(std::memcmp(&recorder->samples[begin], reference.data(), length * sizeof(float)), 0)
            << "play " << i << ": " << length << " samples from " << begin;
        compared += length;
    }
    EXPECT_GT(compared, starts * 2 * 128);
}

TEST(PlayerHandOver, TheFacadeRendersTheSameFileWhileTheOutputRuns)
{
    const std::vector<uint8_t> image = liveTestSong(SONG_SECONDS);
    const std::string expected = referenceFile(image, testing::TempDir() + "handover_reference.wav");
    VirtualRing ring;
    ring.followClock(CLOCK_SPEED);
    SoundStream stream(ring);
    ASSERT_TRUE(songOpen(image.data(), 0, stream));

    songPlay(0);
    EXPECT_TRUE(waitFor([&] { return stream.playPosition() > 0; }));
    const std::string path = testing::TempDir() + "handover_live.wav";
    std::string error;
    ASSERT_TRUE(songRenderToFile(path.c_str(), nullptr, nullptr, error)) << error;
    EXPECT_EQ(readFile(path), expected);

    songPlay(500);
    EXPECT_TRUE(songIsPlaying());
    songStop(50);
    EXPECT_TRUE(waitFor([] { return !songIsPlaying(); }));
    songClose();
    EXPECT_EQ(ring.ringReleases, 1u);
    EXPECT_EQ(ring.releases, 1u);
}

TEST(PlayerHandOver, WithoutADeviceSongOpenFailsAndEverythingElseWorks)
{
    const std::vector<uint8_t> image = liveTestSong(SONG_SECONDS);
    const std::string expected = referenceFile(image, testing::TempDir() + "nodevice_reference.wav");
    VirtualRing ring;
    ring.failing = VirtualRing::CREATE;
    SoundStream stream(ring);
    EXPECT_FALSE(songOpen(image.data(), 0, stream));
    EXPECT_EQ(ring.releases, 0u);

    const std::string path = testing::TempDir() + "nodevice.wav";
    std::string error;
    ASSERT_TRUE(songRenderToFile(path.c_str(), nullptr, nullptr, error)) << error;
    EXPECT_EQ(readFile(path), expected);
    songPlay(0);
    EXPECT_TRUE(songIsPlaying());
    songStop(0);
    EXPECT_FALSE(songIsPlaying());
    songClose();
    stream.close();
}

} // namespace
