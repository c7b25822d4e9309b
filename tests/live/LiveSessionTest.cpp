// The live session: every message heard exactly one period after it arrived (from the next
// control frame), the same samples as a synthesizer driven directly, and banks handed over
// at a frame boundary and freed on the control thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live/LiveBank.h"
#include "live/LiveSession.h"
#include "synth/Synth.h"
#include "synth/SynthProbe.h"

using namespace tallisk;

namespace {

constexpr int64_t NS = 1000000000;
const std::string DATA = LIVE_TEST_DATA;

std::shared_ptr<LiveBank> bank(const std::string& name)
{
    std::string error;
    auto b = readLiveBank(DATA + "/" + name, error);
    EXPECT_NE(b, nullptr) << error;
    return b;
}

// The first instant whose distance from `from` counts `frames` whole frames.
int64_t after(int64_t from, uint32_t frames) { return from + (int64_t(frames) * NS + DEFAULT_SAMPLE_RATE - 1) / DEFAULT_SAMPLE_RATE; }
// The clock at the end of a period that starts at `from`, as the session reckons back from it.
int64_t periodEnd(int64_t from, uint32_t frames) { return from + int64_t(frames) * NS / DEFAULT_SAMPLE_RATE; }

// A synthesizer driven directly, as a song's player would.
struct Reference {
    explicit Reference(const LiveBank& b) : synth(std::make_unique<Synth>())
    {
        synth->init(b.song.patchMap, int32_t(DEFAULT_SAMPLE_RATE));
        synth->setGlobals(b.song.globals);
        synth->setSpeechTexts(b.texts());
    }
    void render(uint32_t frames)
    {
        const size_t at = out.size();
        out.resize(at + 2 * size_t(frames));
        if (frames > 0)
            synth->render(out.data() + at, int32_t(frames), nullptr, 0);
    }
    void send(std::vector<uint8_t> message)
    {
        message.push_back(MIDI_END_MARKER);
        synth->processMidi(message.data());
    }
    std::unique_ptr<Synth> synth;
    std::vector<float> out;
};

struct Live {
    explicit Live(std::shared_ptr<const LiveBank> b) : session(std::move(b)) {}
    // One period of `frames`, ending at `now`.
    void period(uint32_t frames, int64_t now)
    {
        const size_t at = out.size();
        out.resize(at + 2 * size_t(frames));
        session.render(out.data() + at, frames, now);
    }
    LiveSession session;
    std::vector<float> out;
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(LiveSession, EachMessageIsHeardOnePeriodAfterItArrivedFromTheNextFrameBoundary)
{
    constexpr uint32_t PERIOD = 256;
    struct Case {
        int64_t arrivedFrames;  // before the period's start (negative) or into it
        uint64_t heard;         // the frame of the period from which it is heard
    };
    const Case cases[] = {
        {-300, 0},   // held up longer than a period: the first frame
        {0, 0},      // at the period's start: at once, on a frame boundary
        {1, 128},    // within the first control frame: the next boundary
        {128, 128},  // on the boundary
        {129, 256},  // past it: the next period's first frame
        {255, 256},
    };
    for (const Case& c : cases) {
        Live live(bank("bank1.toml"));
        live.session.setRecording(true);
        const int64_t start = 1000 * NS;
        live.period(PERIOD, start);  // frames 0..255
        const int64_t periodStart = start;  // of the next period
        const int64_t arrival = c.arrivedFrames < 0 ? periodStart - after(0, uint32_t(-c.arrivedFrames))
                                                    : after(periodStart, uint32_t(c.arrivedFrames));
        const uint8_t note[] = {0x90, 60, 100};
        ASSERT_TRUE(live.session.pushMidi(note, 3, arrival));
        live.period(PERIOD, periodEnd(periodStart, PERIOD));  // frames 256..511
        LiveMidi heard;
        ASSERT_TRUE(live.session.popHeard(heard)) << c.arrivedFrames;
        EXPECT_EQ(uint64_t(heard.time), PERIOD + c.heard) << "arrived at " << c.arrivedFrames;
    }
}

// As on a JACK server: the clock counts the server's frames, and a message dated by its frame
// is heard exactly one period later, from the frame boundary at or after it.
TEST(LiveSession, WithTheServersFramesAsItsClockEachMessageComesOnePeriodLate)
{
    constexpr uint32_t PERIOD = 256;
    static int64_t serverFrames = 0;
    static const LiveClock frames{[](void*) { return serverFrames; }, nullptr, DEFAULT_SAMPLE_RATE};
    struct Case {
        int64_t sent;   // server frame
        uint64_t heard;  // output frame
    };
    // The output starts at server frame 10000; its period k renders what came in period k - 1.
    const Case cases[] = {{10000 + 256, 512}, {10000 + 256 + 1, 640}, {10000 + 256 + 128, 640},
                          {10000 + 256 + 200, 768}, {10000 + 512 + 255, 1024}};
    for (const Case& c : cases) {
        Live live(bank("bank1.toml"));
        live.session.useClock(&frames);
        live.session.setRecording(true);
        const uint8_t note[] = {0x90, 60, 100};
        ASSERT_TRUE(live.session.pushMidi(note, 3, c.sent));
        std::vector<float> out(2 * PERIOD);
        for (int64_t period = 0; period < 6; ++period) {
            serverFrames = 10000 + period * PERIOD;
            LiveSession::renderPeriod(&live.session, out.data(), PERIOD);
        }
        LiveMidi heard;
        ASSERT_TRUE(live.session.popHeard(heard)) << c.sent;
        EXPECT_EQ(uint64_t(heard.time), c.heard) << "sent at server frame " << c.sent;
    }
}

TEST(LiveSession, AMessageThatArrivesAfterThePeriodsClockWaitsForTheNextPeriod)
{
    Live live(bank("bank1.toml"));
    live.session.setRecording(true);
    const uint8_t note[] = {0x90, 60, 100};
    live.session.pushMidi(note, 3, 2000 * NS + 1);
    live.period(256, 2000 * NS);
    LiveMidi heard;
    EXPECT_FALSE(live.session.popHeard(heard));
    live.period(256, periodEnd(2000 * NS, 256));
    ASSERT_TRUE(live.session.popHeard(heard));
    EXPECT_EQ(heard.time, 256);
}

// A period length that does not divide into control frames, so that frames straddle periods.
TEST(LiveSession, PlaysTheSamplesOfTheSynthesizerDrivenDirectly)
{
    constexpr uint32_t PERIOD = 100;
    auto b = bank("bank1.toml");
    Live live(b);
    Reference ref(*b);
    const int64_t start = 5 * NS;
    struct Sent {
        uint32_t period, offset;
        std::vector<uint8_t> message;
    };
    const std::vector<Sent> sent = {
        {2, 10, {0x90, 60, 100}}, {2, 60, {0xC1, 1}},      {3, 99, {0x91, 67, 80}},
        {6, 0, {0x80, 60, 0}},    {7, 50, {0xB1, 7, 40}}, {9, 30, {0x91, 67, 0}},
    };
    size_t next = 0;
    for (uint32_t p = 0; p < 40; ++p) {
        const int64_t periodStart = start + int64_t(p) * (periodEnd(0, PERIOD));
        for (; next < sent.size() && sent[next].period == p; ++next) {
            const Sent& s = sent[next];
            live.session.pushMidi(s.message.data(), s.message.size(), after(periodStart, s.offset));
            // Placed at the same offset of the period rendered when this one has passed.
            ref.render(PERIOD * p + s.offset - uint32_t(ref.out.size() / 2));
            ref.send(s.message);
        }
        live.period(PERIOD, periodEnd(periodStart, PERIOD));
    }
    ref.render(40 * PERIOD - uint32_t(ref.out.size() / 2));
    EXPECT_TRUE(sameBits(live.out, ref.out));
}

TEST(LiveSession, ABankIsTakenAtTheNextFrameBoundaryAndFreedOnTheControlThread)
{
    constexpr uint32_t PERIOD = 100;
    auto first = bank("bank1.toml");
    auto second = bank("bank2.toml");
    std::weak_ptr<const LiveBank> firstAlive = first;
    Live live(first);
    Reference ref(*first);
    const uint8_t note[] = {0x90, 60, 100};
    live.session.pushMidi(note, 3, -NS);  // long before: the first frame
    ref.send({0x90, 60, 100});
    live.period(PERIOD, 1);
    live.period(PERIOD, 2);  // frames 100..199, inside the second control frame
    ref.render(2 * PERIOD);
    live.session.offerBank(second);
    first.reset();
    EXPECT_FALSE(live.session.bankTaken());
    live.period(PERIOD, 3);  // frames 200..299: the bank goes in at 256
    ref.render(256 - 2 * PERIOD);
    ref.synth->setPatchMap(second->song.patchMap);
    for (int p = 0; p < 7; ++p)
        live.period(PERIOD, 4 + p);
    ref.render(10 * PERIOD - 256);
    EXPECT_TRUE(live.session.bankTaken());
    EXPECT_TRUE(sameBits(live.out, ref.out)) << "the held note must go on with the new patch from frame 256";
    EXPECT_FALSE(firstAlive.expired()) << "freed before the control thread collected it";
    live.session.collectBanks();
    EXPECT_TRUE(firstAlive.expired());
}

TEST(LiveSession, ABankOfferedBeforeTheLastWasTakenReplacesIt)
{
    Live live(bank("bank1.toml"));
    auto skipped = bank("bank2.toml");
    std::weak_ptr<const LiveBank> skippedAlive = skipped;
    live.session.offerBank(std::move(skipped));
    auto last = bank("bank1.toml");
    const LiveBank* lastBank = last.get();
    live.session.offerBank(std::move(last));
    EXPECT_TRUE(skippedAlive.expired()) << "never played, so freed at once";
    live.period(256, 1);
    EXPECT_TRUE(live.session.bankTaken());
    (void)lastBank;
}

// The handover while the device's thread renders: every bank let go of is freed, none twice,
// and the last one offered ends up playing.
TEST(LiveSession, BanksOfferedWhilePlayingAreFreedAndTheLastOnePlays)
{
    constexpr int OFFERS = 100;
    std::vector<std::shared_ptr<LiveBank>> banks;
    for (int i = 0; i < OFFERS; ++i)
        banks.push_back(bank(i % 2 == 0 ? "bank1.toml" : "bank2.toml"));
    std::vector<std::weak_ptr<const LiveBank>> alive(banks.begin(), banks.end());
    auto session = std::make_unique<LiveSession>(bank("bank1.toml"));
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<float> out(2 * 64);
        for (int64_t p = 1; !done.load(); ++p) {
            const uint8_t note[] = {0x90, uint8_t(40 + p % 40), 100};
            session->pushMidi(note, 3, p);
            session->render(out.data(), 64, p);
        }
    });
    for (auto& b : banks) {
        session->offerBank(std::move(b));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (!session->bankTaken())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    done.store(true);
    device.join();
    session->collectBanks();
    for (int i = 0; i + 1 < OFFERS; ++i)
        EXPECT_TRUE(alive[size_t(i)].expired()) << "bank " << i;
    EXPECT_FALSE(alive.back().expired());
    session.reset();
    EXPECT_TRUE(alive.back().expired());
}

TEST(LiveSession, TheStatusCountsKeysHeldAndVoicesInUse)
{
    Live live(bank("bank1.toml"));
    struct Case {
        std::vector<uint8_t> message;
        int32_t keys, voices;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, 1, 1}, {{0x90, 60, 100}, 2, 2},  // the same key twice takes two voices
        {{0x91, 64, 100}, 3, 3}, {{0x80, 60, 0}, 2, 3},    // released, still sounding
        {{0x80, 61, 0}, 2, 3},   {{0xB1, 123, 0}, 1, 3},   // all notes off on channel 1
        {{0xB0, 120, 0}, 0, 1},  // all sound off frees channel 0 at once; channel 1 still releases
    };
    int64_t now = 0;
    for (const Case& c : cases) {
        live.session.pushMidi(c.message.data(), c.message.size(), now);
        now += NS / 100;
        live.period(64, now);
        const LiveStatus status = live.session.status();
        EXPECT_EQ(status.notes, c.keys) << "after " << int(c.message[0]) << " " << int(c.message[1]);
        EXPECT_EQ(status.voices, c.voices) << "after " << int(c.message[0]) << " " << int(c.message[1]);
    }
    EXPECT_EQ(live.session.status().frames, 64u * std::size(cases));
}

TEST(LiveSession, TakesChannelMessagesOnly)
{
    struct Case {
        std::vector<uint8_t> message;
        bool taken;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, true},  {{0xC3, 5}, true},          {{0xE0, 0, 64}, true},
        {{0xFF}, false},          {{0xF0, 1, 0xF7}, false},  {{0x90, 60}, false},
        {{60, 100}, false},       {{}, false},
    };
    Live live(bank("bank1.toml"));
    for (const Case& c : cases)
        EXPECT_EQ(live.session.pushMidi(c.message.data(), c.message.size(), 0), c.taken)
            << "message of " << c.message.size() << " bytes from " << (c.message.empty() ? 0 : int(c.message[0]));
}

TEST(LiveSession, AFullQueueDropsAndCounts)
{
    Live live(bank("bank1.toml"));
    const uint8_t note[] = {0x90, 60, 100};
    for (uint32_t i = 0; i < LIVE_QUEUE_LENGTH; ++i)
        ASSERT_TRUE(live.session.pushMidi(note, 3, 0));
    EXPECT_FALSE(live.session.pushMidi(note, 3, 0));
    EXPECT_EQ(live.session.dropped(), 1u);
}

TEST(LiveBank, ABrokenBankNamesItsLineAndSameTextsAreTold)
{
    std::string error;
    EXPECT_EQ(readLiveBank(DATA + "/broken.toml", error), nullptr);
    EXPECT_NE(error.find("broken.toml:6:"), std::string::npos) << error;

    PatchBank sung;
    sung.speechTexts = {"hh eh l ow"};
    PatchBank other = sung;
    other.speechTexts = {"b ay"};
    auto a = liveBankOf(sung, "a", error), b = liveBankOf(sung, "b", error), c = liveBankOf(other, "c", error);
    ASSERT_TRUE(a && b && c) << error;
    EXPECT_TRUE(a->sameTexts(*b));
    EXPECT_FALSE(a->sameTexts(*c));
    EXPECT_TRUE(defaultLiveBank()->sameTexts(*defaultLiveBank()));
}

} // namespace
