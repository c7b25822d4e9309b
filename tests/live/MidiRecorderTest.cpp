// The take: heard messages become a MIDI file whose ticks are control frames, and the song
// built from it renders what the live session played.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/PatchBank.h"
#include "compiler/PatchBankReader.h"
#include "compiler/SongCompiler.h"
#include "compiler/WholeFile.h"
#include "live/LiveBank.h"
#include "live/LiveSession.h"
#include "live/MidiRecorder.h"
#include "player/SongPlayer.h"

using namespace tallisk;

namespace {

constexpr int64_t NS = 1000000000;
const std::string DATA = LIVE_TEST_DATA;

// One line per event: "tick status data1 data2", meta events as "tick meta type".
std::string trace(const MidiFile& file)
{
    std::ostringstream out;
    for (const MidiEvent& e : file.tracks.at(0).events) {
        if (e.status == MIDI_META)
            out << e.tick << " meta " << int(e.data1) << "\n";
        else
            out << e.tick << " " << std::hex << int(e.status) << " " << std::dec << int(e.data1) << " "
                << int(e.data2) << "\n";
    }
    return out.str();
}

TEST(MidiRecorder, WritesWhatTheSynthesizerActsOnAtItsFrames)
{
    struct Heard {
        uint64_t frame;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Heard> heard = {
        {1280, {0xC1, 1}},            // the first message is tick 0
        {1280, {0x90, 60, 100}},
        {1408, {0x91, 64, 90}},
        {1408, {0xE1, 0, 70}},        // pitch bend: nothing the synthesizer does
        {1536, {0xB0, 10, 30}},       // a controller it ignores
        {1536, {0xB1, 7, 40}},
        {1664, {0x90, 60, 0}},        // a note-on of velocity 0 ends the note
        {1700, {0x90, 62, 80}},       // between ticks: the next one
        {1792, {0x90, 62, 80}},
        {2048, {0xB0, 123, 0}},       // all notes off: the channel's held keys, one by one
    };
    MidiRecorder recorder;
    for (const Heard& h : heard)
        recorder.add(h.frame, h.bytes.data(), int(h.bytes.size()));
    const MidiFile file = recorder.finish(3000);
    EXPECT_EQ(file.ticksPerQuarter, GRID_TICKS_PER_QUARTER);
    EXPECT_EQ(trace(file), "0 meta 1\n"  // the mark of the synthesizer's own events
                           "0 meta 81\n"
                           "0 c1 1 0\n"
                           "0 90 60 100\n"
                           "1 91 64 90\n"
                           "2 b1 7 40\n"
                           "3 80 60 0\n"
                           "4 90 62 80\n"
                           "4 90 62 80\n"
                           "6 80 62 0\n"
                           "6 80 62 0\n"
                           "14 81 64 0\n"  // still held at the end
                           "14 meta 47\n");
    EXPECT_TRUE(MidiRecorder().finish(0).tracks.at(0).events.size() == 3) << "an empty take: mark, tempo and end";
}

TEST(MidiRecorder, TheTakeBuildsIntoASongThatRendersWhatWasPlayed)
{
    std::string error, text;
    PatchBank patches;
    ASSERT_TRUE(readWholeFile(DATA + "/bank1.toml", 1 << 20, text, error) &&
                readPatchBank(text, "bank1.toml", patches, error))
        << error;
    auto bank = liveBankOf(patches, "bank1.toml", error);
    ASSERT_NE(bank, nullptr) << error;

    constexpr uint32_t PERIOD = 192;
    constexpr uint32_t PERIODS = 600;
    LiveSession session(bank);
    session.setRecording(true);
    struct Played {
        uint32_t period, offset;
        std::vector<uint8_t> message;
    };
    const std::vector<Played> played = {
        {20, 5, {0x90, 60, 100}},   {20, 150, {0x90, 64, 70}}, {60, 40, {0xC1, 1}},
        {61, 0, {0x91, 67, 90}},    {100, 77, {0x80, 60, 0}},  {130, 191, {0x80, 64, 0}},
        {200, 30, {0xB1, 7, 50}},   {260, 10, {0x81, 67, 0}},  {300, 0, {0x90, 72, 127}},
        {300, 0, {0x90, 72, 127}},  {380, 60, {0xB0, 123, 0}},
    };
    std::vector<float> live(2 * size_t(PERIOD) * PERIODS);
    const int64_t tick = int64_t(PERIOD) * NS / DEFAULT_SAMPLE_RATE;
    MidiRecorder take;
    size_t next = 0;
    for (uint32_t p = 0; p < PERIODS; ++p) {
        const int64_t periodStart = int64_t(p) * tick;
        for (; next < played.size() && played[next].period == p; ++next)
            session.pushMidi(played[next].message.data(), played[next].message.size(),
                             periodStart + (int64_t(played[next].offset) * NS + DEFAULT_SAMPLE_RATE - 1) / DEFAULT_SAMPLE_RATE);
        session.render(live.data() + 2 * size_t(PERIOD) * p, PERIOD, periodStart + tick);
        for (LiveMidi m; session.popHeard(m);)
            take.add(uint64_t(m.time), m.bytes, m.size);
    }

    CompiledSong song;
    ASSERT_TRUE(compileSong(take.finish(uint64_t(PERIOD) * PERIODS), "take.mid", patches, "bank1.toml", {},
                            "bank1.toml", song, error))
        << error;
    auto player = std::make_unique<SongPlayer>();
    ASSERT_TRUE(player->open(song.image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    player->play(0);
    // The song starts at the first message, heard from the frame boundary after frame 5 of the
    // period rendered at the end of the one it arrived in.
    const size_t first = (20 * PERIOD + 5 + 127) / 128 * 128;
    std::vector<float> rendered(live.size() - 2 * first);
    player->render(rendered.data(), uint32_t(rendered.size() / 2), 0);
    float worst = 0.0f;
    for (size_t i = 0; i < rendered.size(); ++i)
        worst = std::max(worst, std::fabs(rendered[i] - live[2 * first + i]));
    // Only the few bits of state that the live synthesizer's silent first frames left behind.
    EXPECT_LT(worst, 1e-4f);
    for (size_t i = 0; i < 2 * first; ++i)
        ASSERT_LT(std::fabs(live[i]), 1e-4f) << "sound before the first note, at sample " << i;
}

} // namespace
