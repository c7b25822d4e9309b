// Player control: opening, seeking, the real-time render's split at event frames, stop and
// fade, and the facade against a sound output that keeps calling back.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio/NullSoundOutput.h"
#include "dsp/NoiseSeed.h"
#include "player/SongFacade.h"
#include "tests/player/BuiltImage.h"
#include "tests/player/PlayerFixtures.h"
#include "synth/SynthProbe.h"

using namespace tallisk;

namespace {

TEST(SongPlayer, OpenMeasuresTheSongAndRefusesBadRates)
{
    // 300 ticks of 196 frames at 44100 Hz; at 48000 Hz 214 frames a tick, the remainders
    // staying far below a 32-bit carry.
    struct Case {
        uint32_t rate;
        uint32_t frames;
        uint32_t ms;
    };
    for (const Case& c : {Case{44100, 58800, 1000}, Case{48000, 64200, 1000}}) {
        OpenedSong s(tickSong(100, 400), c.rate);
        EXPECT_EQ(s.player->ready, 1u);
        EXPECT_EQ(s.player->sequencer.state, STATE_STOPPED);
        EXPECT_EQ(s.player->lengthFrames, c.frames) << c.rate;
        EXPECT_EQ(s.player->lengthMs, c.ms) << c.rate;
        EXPECT_EQ(s.player->synth.getMeterMode(), 1);
    }

    // A short song measures 0 ms: its length is kept in whole seconds.
    OpenedSong shortSong(tickSong(0, 10));
    EXPECT_EQ(shortSong.player->lengthFrames, 1960u);
    EXPECT_EQ(shortSong.player->lengthMs, 0u);

    OpenedSong s(tickSong(0, 10));
    for (uint32_t rate : {0u, uint32_t(MAX_SAMPLE_RATE) + 1}) {
        std::string error;
        EXPECT_FALSE(s.player->open(s.image.data(), rate, error));
        EXPECT_EQ(s.player->ready, 0u);
        EXPECT_NE(error.find("outside 1 to 96468 Hz"), std::string::npos) << error;
    }
    ImageBuilder tooLarge;
    tooLarge.globals.assign(MAX_GLOBAL_BLOCK + 1, 0);
    std::vector<uint8_t> image = imageOf(tooLarge);
    std::string error;
    EXPECT_FALSE(s.player->open(image.data(), 44100, error));
    EXPECT_NE(error.find("exceeds its size limit"), std::string::npos) << error;
}

// Measuring steps the sequencer alone, except where a data byte above 127 (in an image the
// loader refuses) may read as a reset: opening draws as many sample-and-hold seeds as a walk
// that hands every step to the synthesizer.
TEST(SongPlayer, MeasuringDrawsTheSeedsOfEveryReset)
{
    for (uint8_t second : {uint8_t(61), uint8_t(255)}) {
        ImageBuilder b;
        b.endTick = 10;
        // The second note runs on the first one's status, so its number is read as a status.
        b.note(0, 0, 60, 1).note(0, 0, second, 1).note(0, 5, 60, 0);
        std::vector<uint8_t> image = imageOf(b);

        setSampleHoldSeed(7);
        auto opened = std::make_unique<SongPlayer>();
        std::string error;
        ASSERT_TRUE(opened->open(image.data(), 44100, error)) << error;
        const uint32_t afterOpen = nextSampleHoldSeed();

        setSampleHoldSeed(7);
        auto walked = std::make_unique<SongPlayer>();
        ASSERT_TRUE(walked->parse(image.data()));
        walked->sequencer.sampleRate = 44100;
        walked->reset();
        walked->sequencer.state = STATE_PLAYING;
        while (walked->sequencer.state == STATE_PLAYING)
            walked->step();
        EXPECT_EQ(afterOpen, nextSampleHoldSeed()) << int(second);
    }
    setSampleHoldSeed(std::nullopt);
}

// The first render after play(0) starts at the first event and steps between the frames
// before and after every event.
TEST(SongPlayer, RenderStepsAtExactEventFrames)
{
    OpenedSong s(tickSong(0, 400));
    SongPlayer& p = *s.player;
    p.play(0);
    EXPECT_EQ(p.samplesToNext, 0u);

    struct Piece {
        uint32_t tick;  // the sequencer's tick while the piece is rendered
        size_t offset;
        uint32_t frames;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    std::vector<float> buffer(2 * 1000);
    p.renderWith(buffer.data(), 1000, 0, [&](float* out, uint32_t frames, uint32_t add) {
        pieces.push_back({p.sequencer.currentTick, size_t(out - buffer.data()), frames});
        p.synth.render(out, int32_t(frames), nullptr, int32_t(add));
    });
    const std::vector<Piece> expected = {
        {0, 0, 196}, {1, 392, 196}, {2, 784, 196}, {3, 1176, 196}, {4, 1568, 196}, {5, 1960, 20},
    };
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(p.samplesToNext, 176u);
    EXPECT_EQ(SynthProbe::state(p.synth).controllers[0][1], 5);
    EXPECT_EQ(SynthProbe::state(p.synth).frameRemaining, 128 - 1000 % 128);  // the synthesizer advanced 1000 frames

    // A null buffer does nothing, not even a step.
    pieces.clear();
    p.renderWith(nullptr, 1000, 0, [&](float*, uint32_t frames, uint32_t) { pieces.push_back({0, 0, frames}); });
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(p.samplesToNext, 176u);
    EXPECT_EQ(p.sequencer.currentTick, 5u);
}

TEST(SongPlayer, PlaySeeksSilentlyToTheStartTime)
{
    struct Case {
        int32_t startMs;
        uint32_t state;
        uint32_t tick;           // the last event sent
        uint32_t samplesToNext;  // frames from the start time to the next event
    };
    const Case cases[] = {
        {0, STATE_PLAYING, 0, 0},
        {-5, STATE_PLAYING, 0, 0},
        {5, STATE_PLAYING, 1, 172},    // 220 frames: ticks 0 and 1 sent, tick 2 at frame 392
        {10, STATE_PLAYING, 2, 147},   // 441 frames: tick 3 at frame 588
        {1000, STATE_PLAYING, 224, 0}, // 44100 frames: tick 225 lies on the start, the first render sends it
        {1777, STATE_PLAYING, 399, 35},
        {1778, STATE_ENDED, 400, 0},   // past the last event, at frame 78400
        {100000, STATE_ENDED, 400, 0},
    };
    OpenedSong s(tickSong(0, 400));
    SongPlayer& p = *s.player;
    for (const Case& c : cases) {
        p.stop(0);
        p.play(c.startMs);
        EXPECT_EQ(p.sequencer.state, c.state) << c.startMs;
        EXPECT_EQ(p.isPlaying(), c.state == STATE_PLAYING) << c.startMs;
        EXPECT_EQ(p.sequencer.currentTick, c.tick) << c.startMs;
        EXPECT_EQ(SynthProbe::state(p.synth).controllers[0][1], c.startMs > 0 ? c.tick & 127 : 0) << c.startMs;
        if (c.state == STATE_PLAYING) {
            EXPECT_EQ(p.samplesToNext, c.samplesToNext) << c.startMs;
        }
        EXPECT_EQ(p.gain, 1.0f);
        EXPECT_EQ(p.fadeStep, 0.0f);
        EXPECT_EQ(p.ready, 1u);
    }
}

// What render leaves in a buffer that holds 0.5 when the synthesizer is not to be touched.
TEST(SongPlayer, SilenceWhileStoppedOrNotReady)
{
    OpenedSong opened(tickSong(0, 400));
    auto notOpened = std::make_unique<SongPlayer>();
    struct Case {
        const char* name;
        SongPlayer* player;
        bool stopAfterPlay;
    };
    const Case cases[] = {
        {"never opened", notOpened.get(), false},
        {"opened", opened.player.get(), false},
        {"stopped with stop(0)", opened.player.get(), true},
    };
    for (const Case& c : cases) {
        SongPlayer& p = *c.player;
        if (c.stopAfterPlay) {
            p.play(0);
            std::vector<float> some(2 * 300);
            p.render(some.data(), 300, 0);
            p.stop(0);
            EXPECT_FALSE(p.isPlaying());
        }
        const int32_t frameRemaining = SynthProbe::state(p.synth).frameRemaining;
        const uint32_t tick = p.sequencer.currentTick;
        for (uint32_t add : {0u, 1u}) {
            std::vector<float> buffer(2 * 500, 0.5f);
            int calls = 0;
            p.renderWith(buffer.data(), 500, add, [&](float*, uint32_t, uint32_t) { ++calls; });
            EXPECT_EQ(calls, 0) << c.name;
            const std::vector<float> expected(2 * 500, add ? 0.5f : 0.0f);
            EXPECT_EQ(buffer, expected) << c.name << ", add " << add;
        }
        EXPECT_EQ(SynthProbe::state(p.synth).frameRemaining, frameRemaining) << c.name;
        EXPECT_EQ(p.sequencer.currentTick, tick) << c.name;
    }
}

TEST(SongPlayer, StopWithAFadeFallsLinearlyToSilenceAndStops)
{
    OpenedSong s(tickSong(0, 400));
    SongPlayer& p = *s.player;
    p.play(0);
    p.stop(1000);
    EXPECT_EQ(std::bit_cast<uint32_t>(p.fadeStep), std::bit_cast<uint32_t>(1.0f / 44100.0f));
    EXPECT_EQ(p.sequencer.state, STATE_PLAYING);

    // Ones, with the synthesizer's part left out: the buffer shows the gain itself.
    constexpr uint32_t CALL = 1000;
    std::vector<float> gains;
    std::vector<float> buffer(2 * CALL);
    while (p.sequencer.state == STATE_PLAYING && gains.size() < 100 * CALL) {
        std::fill(buffer.begin(), buffer.end(), 1.0f);
        p.renderWith(buffer.data(), CALL, 1, [](float*, uint32_t, uint32_t) {});
        for (uint32_t i = 0; i < CALL; ++i) {
            ASSERT_EQ(buffer[2 * i], buffer[2 * i + 1]);
            gains.push_back(buffer[2 * i]);
        }
    }
    // Float steps from 1.0 leave 44123 frames above zero, and the player stops at the end
    // of the call that reached zero.
    ASSERT_EQ(gains.size(), 45u * CALL);
    EXPECT_EQ(gains[0], 1.0f);
    size_t audible = 0;
    while (audible < gains.size() && gains[audible] > 0.0f)
        ++audible;
    EXPECT_EQ(audible, 44123u);
    for (size_t i = 0; i < gains.size(); ++i) {
        const double line = std::max(0.0, 1.0 - double(i) / 44100.0);
        ASSERT_NEAR(gains[i], line, 1e-3) << i;  // the float steps drift by about 23 frames in all
        if (i > 0) {
            ASSERT_LE(gains[i], gains[i - 1]) << i;
        }
    }
    EXPECT_EQ(p.sequencer.state, STATE_STOPPED);
    EXPECT_EQ(p.gain, 0.0f);
    EXPECT_FALSE(p.isPlaying());
}

TEST(SongPlayer, EndedStateRendersOnAndIsNotPlaying)
{
    OpenedSong s(tickSong(0, 10));
    SongPlayer& p = *s.player;
    p.play(0);
    EXPECT_TRUE(p.isPlaying());
    std::vector<uint32_t> pieces;
    std::vector<float> buffer(2 * 3000);
    auto record = [&](float*, uint32_t frames, uint32_t) { pieces.push_back(frames); };
    p.renderWith(buffer.data(), 3000, 0, record);
    // Ten ticks of 196 frames, then the rest of the call after the last event.
    std::vector<uint32_t> expected(10, 196);
    expected.push_back(3000 - 1960);
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(p.sequencer.state, STATE_ENDED);
    EXPECT_FALSE(p.isPlaying());

    pieces.clear();
    p.renderWith(buffer.data(), 700, 0, record);
    EXPECT_EQ(pieces, std::vector<uint32_t>{700});

    p.close();
    EXPECT_EQ(p.ready, 0u);
    p.play(0);  // ignored while not ready
    EXPECT_FALSE(p.isPlaying());
}

// Keeps calling the render callback from a thread of its own, as a device would.
class ThreadedOutput final : public SoundOutput {
public:
    ~ThreadedOutput() override { close(); }
    bool open(RenderCallback callback, void* context) override
    {
        callback_ = callback;
        context_ = context;
        worker_ = std::thread([this] { run(); });
        return true;
    }
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    void close() override
    {
        exit_ = true;
        if (worker_.joinable())
            worker_.join();
    }

    // Waits for at least one more fill, at most about ten seconds.
    void awaitFill()
    {
        const uint64_t seen = fills;
        for (int i = 0; i < 10000 && fills == seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<uint64_t> fills{0};

private:
    void run()
    {
        std::vector<float> buffer(2 * 256);
        while (!exit_) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                callback_(context_, buffer.data(), 256);
            }
            ++fills;
            std::this_thread::yield();
        }
    }

    RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> exit_{false};
    std::thread worker_;
};

struct FacadeRun {
    ThreadedOutput* output = nullptr;
    int reports = 0;
    bool playingDuringRender = false;
};

void onProgress(void* context, float)
{
    auto* run = static_cast<FacadeRun*>(context);
    ++run->reports;
    run->playingDuringRender |= songIsPlaying();
    if (run->output != nullptr)
        run->output->awaitFill();  // the device keeps asking while the file is written
}

TEST(SongFacade, FileRenderingIsUndisturbedByARunningOutput)
{
    const std::vector<uint8_t> image = spanSong(100, 400);
    ThreadedOutput output;
    ASSERT_TRUE(songOpen(image.data(), 0, output));
    EXPECT_EQ(songPlayer().sequencer.sampleRate, DEFAULT_SAMPLE_RATE);
    EXPECT_EQ(songPlayer().timeUnitsPerSecond, 1000u);
    songPlay(0);
    output.awaitFill();
    songPlay(500);
    output.awaitFill();
    songStop(0);
    EXPECT_FALSE(songIsPlaying());

    FacadeRun run{&output};
    const std::string path = testing::TempDir() + "facade_render_" + std::to_string(getpid()) + ".wav";
    std::string error;
    ASSERT_TRUE(songRenderToFile(path.c_str(), onProgress, &run, error)) << error;
    EXPECT_EQ(run.reports, 11);  // ten pieces of 5512 frames and one of 3942
    EXPECT_FALSE(run.playingDuringRender);
    // Had the device's calls stepped the sequencer, the file would be short.
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_size, 44 + 4 * 59062);
    EXPECT_EQ(songPlayer().sequencer.state, STATE_ENDED);
    EXPECT_EQ(songPlayer().ready, 1u);
    songClose();
    EXPECT_EQ(songPlayer().ready, 0u);
    std::remove(path.c_str());
}

TEST(SongFacade, WithoutADeviceTheSongStillOpens)
{
    const std::vector<uint8_t> image = tickSong(0, 400);
    NullSoundOutput output;
    EXPECT_FALSE(songOpen(image.data(), 0, output));
    EXPECT_EQ(songPlayer().ready, 1u);
    songPlay(0);
    EXPECT_TRUE(songIsPlaying());
    std::vector<float> buffer(2 * 1000, 1.0f);
    playerRenderCallback(&songPlayer(), buffer.data(), 1000);
    EXPECT_EQ(songPlayer().samplesToNext, 176u);
    songStop(0);
    EXPECT_FALSE(songIsPlaying());

    // A broken image leaves the player not ready: every call is ignored.
    ImageBuilder broken;
    broken.globals.assign(MAX_GLOBAL_BLOCK + 1, 0);
    const std::vector<uint8_t> brokenImage = imageOf(broken);
    EXPECT_FALSE(songOpen(brokenImage.data(), 0, output));
    EXPECT_EQ(songPlayer().ready, 0u);
    songPlay(0);
    EXPECT_FALSE(songIsPlaying());
    const std::string path = testing::TempDir() + "facade_not_ready_" + std::to_string(getpid()) + ".wav";
    std::string error;
    EXPECT_FALSE(songRenderToFile(path.c_str(), nullptr, nullptr, error));
    struct stat file;
    EXPECT_NE(stat(path.c_str(), &file), 0);
    songClose();
}

} // namespace
