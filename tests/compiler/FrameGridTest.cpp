// General MIDI files are placed on control frames by their times: the player's own tick
// arithmetic, run on the built image, must land every event where the file's tempo map says,
// however long the file and however odd its tempos.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "compiler/FrameGrid.h"
#include "compiler/SongCompiler.h"
#include "player/Sequencer.h"
#include "player/SongLoader.h"
#include "synth/Patch.h"

using namespace tallisk;

namespace {

constexpr double HALF_FRAME = GRID_FRAMES_PER_TICK / 2.0;

MidiEvent tempoEvent(uint32_t tick, uint32_t microseconds)
{
    return metaEvent(tick, META_TEMPO, {uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)});
}

PatchBank oneProgram()
{
    PatchBank bank;
    bank.patches.push_back({0, "init", initPatch()});
    return bank;
}

struct Played {
    uint64_t frame;
    int key;
    int velocity;
};

// Every note the sequencer sends, at the frame its intervals add up to.
std::vector<Played> play(const std::vector<uint8_t>& image, uint64_t& lengthFrames)
{
    SongImage song;
    const LoadResult load = loadSongImage(image.data(), image.size(), DEFAULT_SAMPLE_RATE, song);
    EXPECT_TRUE(load.ok) << load.describe();
    lengthFrames = load.lengthFrames;
    Sequencer seq;
    seq.sampleRate = DEFAULT_SAMPLE_RATE;
    seq.reset(song);
    seq.state = STATE_PLAYING;
    std::vector<Played> out;
    uint64_t frame = 0;
    while (seq.state == STATE_PLAYING) {
        seq.step();
        uint8_t status = 0;
        for (uint32_t i = 0; seq.midiBuffer[i] != 0xFD;) {
            if (seq.midiBuffer[i] & 0x80)
                status = seq.midiBuffer[i++];
            const int data = (status & 0xF0) == 0xC0 ? 1 : 2;
            if ((status & 0xF0) == 0x90)
                out.push_back({frame, seq.midiBuffer[i], seq.midiBuffer[i + 1]});
            i += uint32_t(data);
        }
        if (seq.state == STATE_PLAYING)
            frame += seq.nextInterval();
    }
    return out;
}

CompiledSong compileOnGrid(const MidiFile& midi)
{
    GridSong grid;
    std::string error;
    EXPECT_TRUE(onFrameGrid(midi, "song.mid", grid, error)) << error;
    CompiledSong song;
    EXPECT_TRUE(compileSong(grid.midi, "song.mid", oneProgram(), "bank.toml", {}, "bank.toml", song, error)) << error;
    return song;
}

TEST(FrameGrid, HalfAnHourOfTempoChangesLandsEveryEventOnItsFrame)
{
    // Six tempos whose ticks are no whole number of frames, each for five minutes.
    const uint32_t tempos[] = {428571, 500000, 617283, 333337, 731707, 476191};
    const uint16_t division = 480;
    MidiFile midi;
    midi.ticksPerQuarter = division;
    midi.tracks.resize(2);
    MidiTrack& conductor = midi.tracks[0];
    MidiTrack& notes = midi.tracks[1];
    std::vector<double> exact;  // the frame of each note event
    uint32_t tick = 0;
    double seconds = 0;
    int key = 0;
    for (uint32_t tempo : tempos) {
        conductor.events.push_back(tempoEvent(tick, tempo));
        const double secondsPerTick = tempo / 1e6 / division;
        const uint32_t segmentEnd = tick + uint32_t(300 / secondsPerTick);
        // Steps of 137 ticks fall at every phase against the frames.
        for (; tick + 137 < segmentEnd; tick += 137, seconds += 137 * secondsPerTick) {
            notes.events.push_back(channelEvent(tick, 0x90, uint8_t(36 + key % 48), 100));
            notes.events.push_back(channelEvent(tick + 100, 0x80, uint8_t(36 + key % 48), 0));
            exact.push_back(seconds * DEFAULT_SAMPLE_RATE);
            exact.push_back((seconds + 100 * secondsPerTick) * DEFAULT_SAMPLE_RATE);
            ++key;
        }
        seconds += (segmentEnd - tick) * secondsPerTick;
        tick = segmentEnd;
    }
    const uint32_t last = notes.events.back().tick;
    conductor.events.push_back(metaEvent(last, META_END_OF_TRACK, {}));
    notes.events.push_back(metaEvent(last, META_END_OF_TRACK, {}));
    ASSERT_GT(seconds, 30 * 60 - 1);

    const CompiledSong built = compileOnGrid(midi);
    ASSERT_FALSE(built.image.empty());
    uint64_t length = 0;
    const std::vector<Played> played = play(built.image, length);
    ASSERT_EQ(played.size(), exact.size());
    double worst = 0;
    for (size_t i = 0; i < played.size(); ++i)
        worst = std::max(worst, std::abs(double(played[i].frame) - exact[i]));
    EXPECT_LE(worst, HALF_FRAME);
    // The song lasts to its last event, as the file does.
    EXPECT_LE(std::abs(double(length) - exact.back()), HALF_FRAME);
}

TEST(FrameGrid, ANoteWhoseEndsShareAFrameSoundsForOneFrame)
{
    // At 120 beats per minute and 960 ticks per quarter a tick is 0.52 ms: ticks 0 and 1 share
    // frame 0. The note ends one frame later, before the next note of the key starts.
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        std::vector<std::tuple<uint64_t, int, int>> played;  // frame, key, velocity
    };
    const uint64_t F = GRID_FRAMES_PER_TICK;
    const Case cases[] = {
        {"on and off at one tick",
         {channelEvent(0, 0x90, 60, 100), channelEvent(0, 0x80, 60, 0)},
         {{0, 60, 100}, {F, 60, 0}}},
        {"on and off one tick apart, velocity 0 as the off",
         {channelEvent(0, 0x90, 60, 100), channelEvent(1, 0x90, 60, 0)},
         {{0, 60, 100}, {F, 60, 0}}},
        {"the key struck again on the next frame",
         {channelEvent(0, 0x90, 60, 100), channelEvent(1, 0x80, 60, 0), channelEvent(6, 0x90, 60, 90),
          channelEvent(12, 0x80, 60, 0)},
         {{0, 60, 100}, {F, 60, 0}, {F, 60, 90}, {2 * F, 60, 0}}},
        {"a note of its own length is left as it is",
         {channelEvent(0, 0x90, 60, 100), channelEvent(960, 0x80, 60, 0)},
         {{0, 60, 100}, {22016, 60, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile midi;
        midi.ticksPerQuarter = 960;
        std::vector<MidiEvent> events = c.events;
        events.push_back(metaEvent(events.back().tick, META_END_OF_TRACK, {}));
        midi.tracks.push_back(MidiTrack{0, events});
        const CompiledSong built = compileOnGrid(midi);
        ASSERT_FALSE(built.image.empty());
        uint64_t length = 0;
        std::vector<std::tuple<uint64_t, int, int>> played;
        for (const Played& p : play(built.image, length))
            played.emplace_back(p.frame, p.key, p.velocity);
        EXPECT_EQ(played, c.played);
    }
}

} // namespace
