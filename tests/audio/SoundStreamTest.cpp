// The streaming sound output on the virtual device: conversion, fill spans, positions,
// failures of open, lost rings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"

using namespace tallisk;

namespace {

class StreamTest : public testing::Test {
protected:
    void SetUp() override { requests.reserve(1024); }
    void TearDown() override { stream.close(); }

    void open() { ASSERT_TRUE(stream.open(&StreamTest::render, this)); }

    // The callback hands out `source` over and over, or counts 1, 2, 3... in units of
    // 1/32768 when it is empty, so that each converted sample tells its place.
    static void render(void* context, float* buffer, uint32_t frames)
    {
        auto* self = static_cast<StreamTest*>(context);
        self->requests.push_back(frames);
        for (uint32_t i = 0; i < 2 * frames; ++i, ++self->produced)
            buffer[i] = self->source.empty() ? float(self->produced + 1) / 32768.0f
                                             : self->source[self->produced % self->source.size()];
    }

    // Puts the cursor at `offset` and returns once a whole fill has run after that.
    void fillAt(uint32_t offset)
    {
        stream.lock();
        ring.setPlayCursor(offset);
        const uint32_t reads = ring.cursorReads.load();
        stream.unlock();
        stream.wake();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ring.cursorReads.load() <= reads) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker does not fill";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The fill that read the cursor holds the lock until it is done.
        stream.lock();
        stream.unlock();
    }

    // Read while no fill runs.
    std::vector<uint32_t> takeRequests()
    {
        stream.lock();
        std::vector<uint32_t> taken = requests;
        requests.clear();
        stream.unlock();
        return taken;
    }

    int16_t ringSample(uint32_t byteOffset)
    {
        stream.lock();
        const int16_t v = ring.sample(byteOffset);
        stream.unlock();
        return v;
    }

    VirtualRing ring;
    SoundStream stream{ring};
    std::vector<uint32_t> requests;
    std::vector<float> source;
    uint32_t produced = 0;
};

TEST(OutputSample, ScalesRoundsToEvenAndClampsAt32600)
{
    struct Case {
        float x, volume;
        int16_t expected;
    };
    const Case cases[] = {
        {1.0f, 32768.0f, 32600},    {-1.0f, 32768.0f, -32600}, {0.5f, 32768.0f, 16384},
        {0.99f, 32768.0f, 32440},   {1.0f, 16384.0f, 16384},   {0.5f / 32768, 32768.0f, 0},
        {1.5f / 32768, 32768.0f, 2}, {-2.5f / 32768, 32768.0f, -2}, {32600.5f / 32768, 32768.0f, 32600},
        {4.0f, 32768.0f, 32600},     {-7.0e6f, 32768.0f, -32600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputSample(c.x, c.volume), c.expected) << c.x << " at " << c.volume;
}

TEST_F(StreamTest, ConvertsEachSampleWithTheVolumeIntoTheRing)
{
    source = {1.0f, -1.0f, 0.5f, 0.99f, 0.0f, -0.5f, 0.25f, 1.0f};
    open();
    fillAt(32);  // 8 frames: the source twice, at the volume of a fresh open
    const int16_t full[] = {32600, -32600, 16384, 32440, 0, -16384, 8192, 32600};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ringSample(2 * i), full[i % 8]) << i;

    stream.setVolume(0.5f);
    fillAt(64);
    const int16_t half[] = {16384, -16384, 8192, 16220, 0, -8192, 4096, 16384};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ringSample(32 + 2 * i), half[i % 8]) << i;
}

TEST_F(StreamTest, FillsOnlyWhenTheCursorCrossesA32ByteBoundary)
{
    open();
    struct Case {
        uint32_t cursor;
        std::vector<uint32_t> frames;  // what the callback is asked for
        uint32_t writePos;
    };
    const Case cases[] = {
        {0, {}, 0}, {31, {}, 0}, {32, {8}, 32}, {63, {}, 32}, {64, {8}, 64}, {1000, {232}, 992}, {1023, {}, 992},
    };
    for (const Case& c : cases) {
        fillAt(c.cursor);
        EXPECT_EQ(takeRequests(), c.frames) << "cursor " << c.cursor;
        EXPECT_EQ(stream.writePos, c.writePos) << "cursor " << c.cursor;
    }
}

TEST_F(StreamTest, AFillAcrossTheRingsEndWritesTwoRegions)
{
    open();
    stream.lock();
    stream.writePos = 65000;
    ring.setPlayCursor(1000);
    stream.unlock();
    fillAt(1000);

    EXPECT_EQ(takeRequests(), std::vector<uint32_t>{382});
    EXPECT_EQ(ring.lastLockOffset, 65000u);
    EXPECT_EQ(ring.lastLockBytes, 1528u);
    EXPECT_EQ(stream.writePos, 992u);
    // The callback counts 1, 2, 3...: 268 samples up to the end, the next 496 from the start.
    for (uint32_t k = 0; k < 268; ++k)
        ASSERT_EQ(ringSample(65000 + 2 * k), int16_t(k + 1)) << k;
    for (uint32_t k = 0; k < 496; ++k)
        ASSERT_EQ(ringSample(2 * k), int16_t(268 + k + 1)) << k;
    EXPECT_EQ(ringSample(992), 0);
    EXPECT_EQ(ringSample(64998), 0);
}

TEST_F(StreamTest, PlayPositionCountsFromTheOpeningZerosAndHoldsAcrossAJump)
{
    open();
    struct Case {
        uint32_t cursor;
        int32_t position;
    };
    const Case afterOpen[] = {
        {0, -65536}, {4000, -61536}, {16380, -49156}, {16384, -49156}, {40000, -49156}, {100, -65436},
    };
    // Held lock: no fill moves writePos while the cursor jumps about.
    stream.lock();
    for (const Case& c : afterOpen) {
        ring.setPlayCursor(c.cursor);
        EXPECT_EQ(stream.playPosition(), c.position) << "cursor " << c.cursor;
    }
    stream.unlock();

    fillAt(4000);  // writePos 4000, 4000 bytes handed over
    const Case afterFill[] = {{4000, -61536}, {4100, -61436}, {20383, -45153}, {20384, -45153}, {3999, -45153}};
    stream.lock();
    for (const Case& c : afterFill) {
        ring.setPlayCursor(c.cursor);
        EXPECT_EQ(stream.playPosition(), c.position) << "cursor " << c.cursor;
    }
    stream.unlock();
}

TEST_F(StreamTest, AFailedOpenReleasesWhatItMadeAndCloseReleasesNothingTwice)
{
    struct Case {
        uint32_t failing;
        uint32_t releases, ringReleases;  // after the failed open
    };
    const Case cases[] = {
        {VirtualRing::CREATE, 0, 0}, {VirtualRing::CREATE_RING, 1, 0}, {VirtualRing::LOCK, 1, 1},
        {VirtualRing::UNLOCK, 1, 1}, {VirtualRing::PLAY, 1, 1},        {0, 1, 1},
    };
    for (const Case& c : cases) {
        VirtualRing device;
        device.failing = c.failing;
        SoundStream s(device);
        const bool opened = s.open(&StreamTest::render, this);
        EXPECT_EQ(opened, c.failing == 0) << c.failing;
        if (opened)
            s.close();
        EXPECT_EQ(device.releases, c.releases) << c.failing;
        EXPECT_EQ(device.ringReleases, c.ringReleases) << c.failing;
        EXPECT_FALSE(s.wakeEvent.isOpen()) << c.failing;
        EXPECT_FALSE(s.worker.joinable()) << c.failing;
        s.close();
        s.close();
        EXPECT_EQ(device.releases, c.releases) << c.failing;
        EXPECT_EQ(device.ringReleases, c.ringReleases) << c.failing;
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(StreamTest, OpenWritesZerosOverTheWholeRing)
{
    VirtualRing device;
    RingRegions whole;
    ASSERT_EQ(device.lock(0, RING_BYTES, whole), RingStatus::Ok);
    ASSERT_EQ(whole.firstBytes, RING_BYTES);
    ASSERT_EQ(whole.second, nullptr);
    for (uint32_t i = 0; i < RING_BYTES / 2; ++i)
        whole.first[i] = 0x1234;
    device.unlock(whole);

    SoundStream s(device);
    ASSERT_TRUE(s.open(&StreamTest::render, this));
    s.lock();
    for (uint32_t offset : {0u, 2u, 32766u, 65534u})
        EXPECT_EQ(device.sample(offset), 0) << offset;
    EXPECT_EQ(s.bytesWritten, -65536);
    s.unlock();
}

TEST_F(StreamTest, ALostRingIsRestoredAndTheFillRetried)
{
    open();
    ring.loseBuffer();
    fillAt(640);
    EXPECT_EQ(ring.restores.load(), 1u);
    EXPECT_EQ(takeRequests(), std::vector<uint32_t>{160});
    EXPECT_EQ(stream.writePos, 640u);
    EXPECT_EQ(ringSample(0), 1);
}

TEST_F(StreamTest, ARingLostAtTheLockSkipsTheSpanItCouldNotWrite)
{
    open();
    ring.loseNextLock();
    fillAt(640);
    // The span counts as handed over; the retry finds nothing more to fill.
    EXPECT_EQ(ring.restores.load(), 1u);
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_EQ(stream.writePos, 640u);
    EXPECT_EQ(stream.bytesWritten, -65536 + 640);

    fillAt(1280);
    EXPECT_EQ(takeRequests(), std::vector<uint32_t>{160});
    EXPECT_EQ(ring.lastLockOffset, 640u);
}

TEST_F(StreamTest, ARingThatCannotBeRestoredYetIsTriedAgainOnTheNextWake)
{
    open();
    ring.failing = VirtualRing::RESTORE;
    ring.loseBuffer();
    fillAt(640);
    fillAt(640);
    EXPECT_GE(ring.restores.load(), 2u);
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_EQ(stream.writePos, 0u);

    ring.failing = 0;
    fillAt(640);
    EXPECT_EQ(takeRequests(), std::vector<uint32_t>{160});
}

TEST_F(StreamTest, ALockThatFailsOtherwiseStillAdvancesTheSource)
{
    open();
    ring.failing = VirtualRing::LOCK;
    const uint32_t unlocks = ring.unlocks.load();
    fillAt(640);
    EXPECT_EQ(takeRequests(), std::vector<uint32_t>{160});
    EXPECT_EQ(ring.unlocks.load(), unlocks + 1);
    EXPECT_EQ(ringSample(0), 0);
    EXPECT_EQ(stream.writePos, 640u);
}

TEST_F(StreamTest, TheWorkerFollowsAClockDrivenCursor)
{
    ring.followClock(4.0);
    open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t frames = 0;
    while (frames < RING_FRAMES && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t f : takeRequests()) {
            EXPECT_EQ(f % 8, 0u);
            frames += f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(frames, RING_FRAMES);
    stream.close();
    EXPECT_EQ(ring.ringReleases, 1u);
}

} // namespace
