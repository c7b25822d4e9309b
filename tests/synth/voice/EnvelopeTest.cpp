// Envelope: state sequences with exact levels, parameter conversions, attack durations,
// sustain drift and the gate edges.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "synth/voice/Envelope.h"

using namespace tallisk;

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// attack, decay, sustain, sustain time, release, gain
struct Params {
    float attack, decay, sustain, sustainTime, release, gain;
};

Envelope make(const Params& p, float startLevel = 0.0f)
{
    Envelope envelope;
    envelope.level = startLevel;
    envelope.init();
    const float block[ENVELOPE_PARAM_COUNT] = {p.attack,      p.decay,   p.sustain,
                                               p.sustainTime, p.release, p.gain};
    envelope.setParams(block);
    return envelope;
}

// 1 - 2^-11: decay or release 128, the one long factor that is exact.
constexpr float LONGEST_FALL = 0.99951171875f;

TEST(Envelope, StateSequences)
{
    struct Step {
        bool gate;
        int32_t state;
        float level, output;
    };
    struct Case {
        const char* name;
        Params params;
        float startLevel;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // The decay factor 0 takes the level to 0, which is not above the sustain level 0.
        {"instant attack and decay to sustain 0", {0, 0, 0, 64, 64, 128}, 0.0f,
         {{true, ENV_DECAY, 128, 128}, {true, ENV_SUSTAIN, 0, 0}, {true, ENV_OFF, 0, 0}}},
        {"sustain 127 holds, output scaled by gain", {0, 0, 127, 64, 64, 64}, 0.0f,
         {{true, ENV_DECAY, 128, 64}, {true, ENV_SUSTAIN, 127, 63.5f}, {true, ENV_SUSTAIN, 127, 63.5f},
          {true, ENV_SUSTAIN, 127, 63.5f}}},
        {"release 0 ends in the tick that sees the gate fall", {0, 0, 100, 64, 0, 128}, 0.0f,
         {{true, ENV_DECAY, 128, 128}, {true, ENV_SUSTAIN, 100, 100}, {false, ENV_OFF, 0, 0},
          {false, ENV_OFF, 0, 0}}},
        // Attack 64 adds exactly 2 per frame.
        {"release during attack multiplies in the same tick, attack resumes from there",
         {64, 0, 100, 64, 128, 128}, 0.0f,
         {{true, ENV_ATTACK, 2, 2}, {true, ENV_ATTACK, 4, 4}, {true, ENV_ATTACK, 6, 6},
          {false, ENV_RELEASE, 6 * LONGEST_FALL, 6 * LONGEST_FALL},
          {true, ENV_ATTACK, 6 * LONGEST_FALL + 2, 6 * LONGEST_FALL + 2}}},
        {"release during decay", {0, 128, 100, 64, 128, 128}, 0.0f,
         {{true, ENV_DECAY, 128, 128}, {true, ENV_DECAY, 128 * LONGEST_FALL, 128 * LONGEST_FALL},
          {false, ENV_RELEASE, 128 * LONGEST_FALL * LONGEST_FALL, 128 * LONGEST_FALL * LONGEST_FALL}}},
        {"attack clamps at full level", {64, 0, 0, 64, 64, 128}, 125.0f,
         {{true, ENV_ATTACK, 127, 127}, {true, ENV_DECAY, 128, 128}}},
        {"a released gate in the off state clears a left-over level", {0, 0, 0, 64, 64, 128}, 5.0f,
         {{false, ENV_OFF, 0, 0}}},
        {"a held gate in the off state starts the attack from the left-over level",
         {64, 0, 0, 64, 64, 128}, 5.0f, {{true, ENV_ATTACK, 7, 7}}},
        {"gain 0 runs the states silently", {64, 0, 10, 64, 0, 0}, 0.0f,
         {{true, ENV_ATTACK, 2, 0}, {true, ENV_ATTACK, 4, 0}, {false, ENV_OFF, 0, 0}}},
    };
    for (const Case& c : cases) {
        Envelope envelope = make(c.params, c.startLevel);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            envelope.tick(s.gate);
            EXPECT_EQ(envelope.state, s.state) << c.name << ", tick " << i + 1;
            EXPECT_EQ(bitsOf(envelope.level), bitsOf(s.level)) << c.name << ", tick " << i + 1;
            EXPECT_EQ(bitsOf(envelope.output), bitsOf(s.output)) << c.name << ", tick " << i + 1;
        }
    }
}

TEST(Envelope, Conversions)
{
    struct Case {
        const char* name;
        int slot;
        float v;
        float Envelope::*field;
        float expected, tolerance;
    };
    const Case cases[] = {
        {"attack 0", 0, 0, &Envelope::attackStep, 128.0f, 0},
        {"attack 64", 0, 64, &Envelope::attackStep, 2.0f, 0},
        {"attack 96", 0, 96, &Envelope::attackStep, 0.25f, 0},
        {"attack 128", 0, 128, &Envelope::attackStep, 0.03125f, 0},
        {"decay 0", 1, 0, &Envelope::decayFactor, 0.0f, 0},
        {"decay 64", 1, 64, &Envelope::decayFactor, 0.97790f, 5e-6f},
        {"decay 127", 1, 127, &Envelope::decayFactor, 0.99948f, 5e-6f},
        {"decay 128", 1, 128, &Envelope::decayFactor, LONGEST_FALL, 0},
        {"sustain", 2, 93.25f, &Envelope::sustainLevel, 93.25f, 0},
        {"sustain time 0", 3, 0, &Envelope::sustainFactor, 0.91764f, 5e-6f},
        {"sustain time 64", 3, 64, &Envelope::sustainFactor, 1.0f, 0},
        {"sustain time 127", 3, 127, &Envelope::sustainFactor, 1.08829f, 5e-6f},
        {"release 0", 4, 0, &Envelope::releaseFactor, 0.0f, 0},
        {"release 64", 4, 64, &Envelope::releaseFactor, 0.97790f, 5e-6f},
        {"release 128", 4, 128, &Envelope::releaseFactor, LONGEST_FALL, 0},
        {"gain 0", 5, 0, &Envelope::gain, 0.0f, 0},
        {"gain 96", 5, 96, &Envelope::gain, 0.75f, 0},
        {"gain 128", 5, 128, &Envelope::gain, 1.0f, 0},
    };
    for (const Case& c : cases) {
        float block[ENVELOPE_PARAM_COUNT] = {64, 64, 64, 64, 64, 64};
        block[c.slot] = c.v;
        Envelope envelope;
        envelope.setParams(block);
        if (c.tolerance == 0)
            EXPECT_EQ(bitsOf(envelope.*c.field), bitsOf(c.expected)) << c.name;
        else
            EXPECT_NEAR(envelope.*c.field, c.expected, c.tolerance) << c.name;
    }
}

TEST(Envelope, SetParamsLeavesSignalStateAlone)
{
    Envelope envelope = make({64, 64, 64, 64, 64, 64});
    envelope.tick(true);
    const Envelope before = envelope;
    const float block[ENVELOPE_PARAM_COUNT] = {0, 0, 0, 0, 0, 128};
    envelope.setParams(block);
    EXPECT_EQ(envelope.state, before.state);
    EXPECT_EQ(bitsOf(envelope.level), bitsOf(before.level));
    EXPECT_EQ(bitsOf(envelope.output), bitsOf(before.output));
}

TEST(Envelope, AttackFramesToFullLevel)
{
    struct Case {
        float attack;
        int frames;
    };
    const Case cases[] = {{0, 1}, {64, 64}, {96, 512}, {127, 3839}};
    for (const Case& c : cases) {
        Envelope envelope = make({c.attack, 64, 64, 64, 64, 128});
        int frames = 0;
        while (envelope.state != ENV_DECAY && frames < 10000) {
            envelope.tick(true);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << "attack " << c.attack;
        EXPECT_EQ(envelope.level, ENV_FULL) << "attack " << c.attack;
    }
}

TEST(Envelope, SustainTime127ClimbsToFullAndStops)
{
    Envelope envelope = make({0, 0, 64, 127, 64, 128});
    envelope.tick(true);
    envelope.tick(true);
    ASSERT_EQ(envelope.state, ENV_SUSTAIN);
    ASSERT_EQ(envelope.level, 64.0f);
    int frames = 0;
    while (envelope.level < ENV_FULL && frames < 100) {
        const float previous = envelope.level;
        envelope.tick(true);
        ++frames;
        if (envelope.level < ENV_FULL) {
            EXPECT_EQ(bitsOf(envelope.level), bitsOf(previous * envelope.sustainFactor)) << frames;
        }
    }
    // 64 * 1.08829^n reaches 128 at n = 8.2.
    EXPECT_EQ(frames, 9);
    for (int i = 0; i < 5; ++i) {
        envelope.tick(true);
        EXPECT_EQ(envelope.state, ENV_SUSTAIN);
        EXPECT_EQ(envelope.level, ENV_FULL);
    }
}

TEST(Envelope, FallsToOffWhileHeld)
{
    struct Case {
        const char* name;
        Params params;
        int32_t stateBeforeOff;
    };
    const Case cases[] = {
        // The level never drops to the sustain level 0; the floor ends the decay.
        {"decay with sustain 0", {0, 32, 0, 64, 64, 128}, ENV_DECAY},
        {"sustain time below 64", {0, 0, 100, 0, 64, 128}, ENV_SUSTAIN},
    };
    for (const Case& c : cases) {
        Envelope envelope = make(c.params);
        envelope.tick(true);
        int frames = 0;
        float previous = envelope.level;
        int32_t previousState = envelope.state;
        while (envelope.state != ENV_OFF && frames < 10000) {
            previous = envelope.level;
            previousState = envelope.state;
            envelope.tick(true);
            ++frames;
            if (envelope.state != ENV_OFF) {
                EXPECT_LT(envelope.level, previous) << c.name;
            }
        }
        EXPECT_EQ(envelope.state, ENV_OFF) << c.name;
        EXPECT_EQ(previousState, c.stateBeforeOff) << c.name;
        EXPECT_GT(previous, ENV_FLOOR) << c.name;
        EXPECT_EQ(envelope.level, 0.0f) << c.name;
        EXPECT_EQ(envelope.output, 0.0f) << c.name;
        // Still held: the gate revives it into attack, which at attack 0 is full at once.
        envelope.tick(true);
        EXPECT_EQ(envelope.state, ENV_DECAY) << c.name;
        EXPECT_EQ(envelope.level, ENV_FULL) << c.name;
    }
}

TEST(Envelope, ReleaseEndsAtTheFloor)
{
    Envelope envelope = make({0, 0, 100, 64, 64, 128});
    envelope.tick(true);
    envelope.tick(true);
    float previous = envelope.level;
    int frames = 0;
    while (envelope.state != ENV_OFF && frames < 10000) {
        previous = envelope.level;
        envelope.tick(false);
        ++frames;
    }
    EXPECT_EQ(envelope.state, ENV_OFF);
    EXPECT_GT(previous, ENV_FLOOR);
    EXPECT_LE(previous * envelope.releaseFactor, ENV_FLOOR);
    EXPECT_EQ(envelope.level, 0.0f);
}

TEST(Envelope, NewSustainLevelActsOnlyThroughDecay)
{
    Envelope envelope = make({0, 128, 100, 64, 64, 128});
    envelope.tick(true);  // 128, decay
    envelope.tick(true);  // 127.9375, decay
    // A higher sustain level ends the decay in the next tick (127.875), at that level.
    float block[ENVELOPE_PARAM_COUNT] = {0, 128, 127.890625f, 64, 64, 128};
    envelope.setParams(block);
    envelope.tick(true);
    EXPECT_EQ(envelope.state, ENV_SUSTAIN);
    EXPECT_EQ(envelope.level, 127.890625f);
    // In sustain a lower sustain level changes nothing.
    block[2] = 10;
    envelope.setParams(block);
    envelope.tick(true);
    EXPECT_EQ(envelope.state, ENV_SUSTAIN);
    EXPECT_EQ(envelope.level, 127.890625f);
}

TEST(Envelope, NoteOn)
{
    struct Case {
        bool fromZero;
        float level;
    };
    // Attack 64 adds 2 to the level the note starts from.
    const Case cases[] = {{false, 102}, {true, 2}};
    for (const Case& c : cases) {
        Envelope envelope = make({64, 0, 100, 64, 64, 128}, 100.0f);
        envelope.state = ENV_SUSTAIN;
        envelope.noteOn(c.fromZero);
        EXPECT_EQ(envelope.state, ENV_ATTACK);
        envelope.tick(true);
        EXPECT_EQ(envelope.state, ENV_ATTACK) << c.fromZero;
        EXPECT_EQ(envelope.level, c.level) << c.fromZero;
    }
}

TEST(Envelope, InitKeepsTheLevel)
{
    Envelope envelope = make({0, 0, 100, 64, 64, 128});
    envelope.tick(true);
    envelope.tick(true);
    envelope.init();
    EXPECT_EQ(envelope.state, ENV_OFF);
    EXPECT_EQ(envelope.level, 100.0f);
}

} // namespace
