// MIDI handlers and voice allocation, observed through the voices' owners and gates.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "synth/Synth.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

class Allocation : public SynthFixture {
protected:
    std::vector<int> voicesOf(int channel) const
    {
        std::vector<int> owned;
        for (int v = 0; v < MAX_VOICES; ++v)
            if (state().allocator.voiceChannel[v] == channel)
                owned.push_back(v);
        return owned;
    }
};

TEST_F(Allocation, TwoNoteOnsOfOneNoteTakeTwoVoicesAndAreReleasedLowestFirst)
{
    start({plainPatch()});
    midi({0x91, 72, 63, 72, 63});
    EXPECT_EQ(voicesOf(1), (std::vector<int>{0, 1}));
    EXPECT_EQ(state().allocator.lastVoice[1], 1);
    EXPECT_EQ(state().allocator.noteCounter, 2u);
    midi({0x91, 72, 0});
    EXPECT_EQ(state().voices[0].gate, 0);
    EXPECT_EQ(state().voices[1].gate, 1);
    midi({0x81, 72, 99});  // a real note off, velocity ignored
    EXPECT_EQ(state().voices[1].gate, 0);
    EXPECT_EQ(voicesOf(1).size(), 2u);  // both still sound their release
}

TEST_F(Allocation, PolyphonyOneStealsTheChannelsOnlyVoiceEvenInRelease)
{
    start({plainPatch(1)});
    midi({0x90, 60, 100});
    frames(2);
    midi({0x90, 60, 0});
    frames(1);
    ASSERT_EQ(voicesOf(0), std::vector<int>{0});
    ASSERT_EQ(state().voices[0].envelopes[0].state, ENV_RELEASE);
    midi({0x90, 64, 100});
    EXPECT_EQ(voicesOf(0), std::vector<int>{0});
    EXPECT_EQ(state().voices[0].note, 64);
    EXPECT_EQ(state().voices[0].gate, 1);
}

TEST_F(Allocation, WhenAllVoicesAreBusyTheOldestReleasedGoesFirst)
{
    start({plainPatch(64)});
    for (int i = 0; i < MAX_VOICES; ++i)
        midi({uint8_t(0x90 + i % 4), uint8_t(20 + i), 100});
    ASSERT_EQ(voicesOf(-1).size(), 0u);
    midi({0x92, uint8_t(20 + 10), 0});  // voice 10 released
    midi({0x93, uint8_t(20 + 7), 0});   // voice 7 released later but is older
    midi({0x95, 90, 100});
    EXPECT_EQ(state().allocator.voiceChannel[7], 5);
    EXPECT_EQ(state().voices[7].note, 90);
    // With every voice held, the oldest of all.
    midi({0x95, 91, 100});
    EXPECT_EQ(state().allocator.voiceChannel[10], 5);
    midi({0x95, 92, 100});
    EXPECT_EQ(state().allocator.voiceChannel[0], 5);
    EXPECT_EQ(state().voices[0].note, 92);
}

TEST_F(Allocation, AtTheLimitTheChannelsOldestReleasedThenOldest)
{
    start({plainPatch(3)});
    midi({0x90, 60, 100, 62, 100, 64, 100});
    midi({0x90, 62, 0});
    midi({0x90, 70, 100});
    EXPECT_EQ(state().voices[1].note, 70);
    midi({0x90, 72, 100});
    EXPECT_EQ(state().voices[0].note, 72);
    EXPECT_EQ(voicesOf(0).size(), 3u);
}

TEST_F(Allocation, NotesWithoutAVoiceAreDropped)
{
    std::vector<uint8_t> none = plainPatch(0);
    start({plainPatch(), none});
    midi({0xC0, 1, 0x90, 60, 100});  // polyphony 0
    EXPECT_EQ(voicesOf(0).size(), 0u);
    midi({0xC1, 9, 0x91, 60, 100});  // program 9 has no patch
    EXPECT_EQ(voicesOf(1).size(), 0u);
    frames(2);
    EXPECT_EQ(state().channels[1].volume, 0.0f);
    EXPECT_EQ(state().allocator.noteCounter, 0u);
}

TEST_F(Allocation, ProgramChangeFreesOnlyOnAChange)
{
    start({plainPatch(), plainPatch()});
    midi({0x94, 60, 100, 64, 100});
    midi({0xC4, 0});
    EXPECT_EQ(voicesOf(4).size(), 2u);
    midi({0xC4, 1});
    EXPECT_EQ(voicesOf(4).size(), 0u);
    EXPECT_EQ(state().voices[0].gate, 1);  // freed, not released
}

TEST_F(Allocation, AllSoundOffVersusAllNotesOff)
{
    start({plainPatch()});
    midi({0x92, 60, 100, 64, 100, 0x93, 67, 100});
    frames(1);
    midi({0xB2, 123, 0});
    EXPECT_EQ(voicesOf(2).size(), 2u);
    EXPECT_EQ(state().voices[0].gate + state().voices[1].gate, 0);
    EXPECT_EQ(state().voices[2].gate, 1);
    midi({0xB3, 120, 0});
    EXPECT_EQ(voicesOf(3).size(), 0u);
    EXPECT_EQ(voicesOf(2).size(), 2u);
}

// A message between two frames is heard from the next frame boundary.
TEST_F(Allocation, NoteOnMidFrameSoundsFromTheNextFrame)
{
    start({plainPatch()});
    std::vector<float> out(2 * 400, 0.0f);
    synth->render(out.data(), 100, nullptr, 0);
    midi({0x90, 69, 127});
    synth->render(out.data() + 200, 300, nullptr, 0);
    for (int i = 0; i < 2 * 128; ++i)
        ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    float energy = 0.0f;
    for (int i = 2 * 129; i < 2 * 400; ++i)
        energy += out[size_t(i)] * out[size_t(i)];
    EXPECT_GT(energy, 1.0f);
}

TEST_F(Allocation, VoicesFreeThemselvesWhenEnvelopeOneEnds)
{
    std::vector<uint8_t> drum = plainPatch();
    setPatch(drum, {{"env1.sustain", 0}, {"env1.decay", 0}});  // ends by itself, at once
    start({drum});
    midi({0x90, 60, 100});
    int frame = 0;
    while (!voicesOf(0).empty() && frame < 1000) {
        frames(1);
        ++frame;
    }
    EXPECT_LT(frame, 1000);
    EXPECT_EQ(state().voices[0].envelopes[0].state, ENV_OFF);
}

} // namespace
