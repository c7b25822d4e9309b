// The text reader: tokens, row lengths, marks, text selection, frame divider and transitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech/SpeechSynth.h"
#include "speech/TextReader.h"
#include "tests/speech/SpeechTestSupport.h"

using namespace tallisk;

namespace {

// 2^((level - 70) / 6).
double levelGain(double level) { return std::exp2((level - 70.0) / 6.0); }

bool sameParams(const float* a, const float* b)
{
    return std::memcmp(a, b, sizeof(float) * SPEECH_PARAM_COUNT) == 0;
}

TEST_F(SpeechTest, EmptyTextPlaysThePauseRow)
{
    // After init every text is null, so the reader has the empty text.
    ASSERT_NE(speech->reader.cursor, nullptr);
    for (int i = 0; i < 200; ++i) {
        speech->tick();
        ASSERT_EQ(speech->reader.curRow, PAUSE_ROW) << "frame " << i;
        ASSERT_EQ(speech->reader.prevRow, PAUSE_ROW) << "frame " << i;
    }
    // The pause row passes everything at its levels 0 and -19, nothing is switched fully off.
    EXPECT_NEAR(speech->formants.target[PARAM_GAIN_AV], 0.000308, 5e-7);
    EXPECT_NEAR(speech->formants.target[PARAM_GAIN_AB], 3.4e-5, 5e-7);
}

TEST_F(SpeechTest, TokensAndRowLengths)
{
    // Frames at 3 frames per step; the first row of a text is full length, the first one after
    // a jump back to the start is two frames shorter.
    struct Case {
        const char* text;
        std::vector<RowRun> runs;
    };
    const Case cases[] = {
        {"3aa ", {{4, 135}, {18, 15}}},
        {"0aa ", {{4, 45}, {18, 15}}},
        {"aa ", {{4, 45}, {18, 15}, {4, 43}}},
        {"AA ", {{4, 45}, {18, 15}}},
        {"12aa ", {{4, 540}, {18, 15}}},
        // The multiplier holds for every row of the entry.
        {"2ey ", {{2, 36}, {25, 36}, {18, 15}}},
        // "x" begins no name and a blank is none: one character, one pause row each.
        {"x ih", {{18, 30}, {25, 18}}},
        // Digits before a mark make the mark a pause of that length; the reader goes on.
        {"3!aa", {{18, 45}, {4, 45}}},
        {"2_aa", {{18, 30}, {4, 45}}},
        // The text ends inside "ch": a pause token.
        {"ihc", {{25, 18}, {18, 15}, {25, 16}}},
        // Trailing digits end the text: the jump back comes at once.
        {"ih aa3", {{25, 18}, {18, 15}, {4, 45}, {25, 16}}},
        // "sh" and "sil" are single names, found before "s".
        {"shsils", {{55, 36}, {50, 18}, {54, 36}, {55, 34}}},
        {"hehlow", {{24, 15}, {16, 12}, {34, 24}, {40, 18}, {46, 18}, {24, 13}}},
    };
    for (const Case& c : cases) {
        restart();
        useTexts({c.text});
        EXPECT_EQ(firstRuns(c.runs.size()), c.runs) << '"' << c.text << '"';
        EXPECT_EQ(speech->reader.waitNoteOn, 0) << '"' << c.text << '"';
        EXPECT_EQ(speech->reader.waitNoteOff, 0) << '"' << c.text << '"';
    }
}

TEST_F(SpeechTest, ReaderNeverPassesTheEndOfADigitText)
{
    const char text[] = "42";
    useTexts({text});
    for (int i = 0; i < 500; ++i) {
        speech->tick();
        ASSERT_GE(speech->reader.cursor, text);
        ASSERT_LE(speech->reader.cursor, text + 2);
        ASSERT_EQ(speech->reader.curRow, PAUSE_ROW);
    }
}

TEST_F(SpeechTest, MarksHaltUntilTheirNote)
{
    struct Case {
        const char* text;
        bool releasedByNoteOn;
    };
    const Case cases[] = {{"!", true}, {"_", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        restart();
        useTexts({c.text});
        speech->tick();
        int32_t& flag = c.releasedByNoteOn ? speech->reader.waitNoteOn : speech->reader.waitNoteOff;
        ASSERT_EQ(flag, 1);

        float held[SPEECH_PARAM_COUNT];
        std::memcpy(held, speech->formants.target, sizeof held);
        for (int i = 0; i < 50; ++i)
            speech->tick();
        EXPECT_TRUE(sameParams(held, speech->formants.target));
        // The other kind of note does not release it.
        c.releasedByNoteOn ? speech->noteOff() : speech->noteOn();
        speech->tick();
        EXPECT_EQ(flag, 1);

        // Each release: the end of the text, the jump back, one pause row of 13 frames with the
        // mark still unread, then the mark halts again on the fourteenth tick.
        for (int round = 0; round < 3; ++round) {
            c.releasedByNoteOn ? speech->noteOn() : speech->noteOff();
            int ticks = 0;
            while (flag == 0 && ticks < 1000) {
                speech->tick();
                ++ticks;
                EXPECT_EQ(speech->reader.curRow, PAUSE_ROW);
            }
            EXPECT_EQ(ticks, 14) << "round " << round;
        }
    }
}

TEST_F(SpeechTest, FrameDividerFromController4)
{
    // "aa " at N frames per step: 15 N, 5 N, then 15 N - (N - 1) after the jump back.
    struct Case {
        int32_t value;  // -1: the divider of init
        std::vector<RowRun> runs;
    };
    const Case cases[] = {
        {-1, {{4, 45}, {18, 15}, {4, 43}, {18, 15}}},
        {64, {{4, 15}, {18, 5}, {4, 15}, {18, 5}}},
        {63, {{4, 15}, {18, 5}, {4, 15}, {18, 5}}},  // a divider of 0 steps as 1
        {68, {{4, 75}, {18, 25}, {4, 71}, {18, 25}}},
        {127, {{4, 960}, {18, 320}, {4, 897}, {18, 320}}},
    };
    for (const Case& c : cases) {
        restart();
        useTexts({"aa "});
        if (c.value >= 0)
            speech->controller(SPEECH_CONTROLLER_TEXT, c.value);
        EXPECT_EQ(firstRuns(c.runs.size()), c.runs) << "value " << c.value;
    }
}

TEST_F(SpeechTest, SelectedTextStartsAfterTheRunningRow)
{
    useTexts({"3aa", "ih "});
    for (int i = 0; i < 10; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 4);
    speech->controller(SPEECH_CONTROLLER_TEXT, 1);
    // The rest of the 135-frame row plays the pause row; the new text then starts in full.
    EXPECT_EQ(speech->reader.curRow, PAUSE_ROW);
    const std::vector<RowRun> expected = {{18, 125}, {25, 18}, {18, 15}};
    EXPECT_EQ(firstRuns(expected.size()), expected);
}

TEST_F(SpeechTest, NullTexts)
{
    useTexts({nullptr, nullptr, "aa "});
    // A null first text halts the reader.
    EXPECT_EQ(speech->reader.cursor, nullptr);
    float held[SPEECH_PARAM_COUNT];
    std::memcpy(held, speech->formants.target, sizeof held);
    for (int i = 0; i < 20; ++i)
        speech->tick();
    EXPECT_TRUE(sameParams(held, speech->formants.target));
    EXPECT_EQ(speech->reader.stepCounter, 0);

    // Selecting a null text gives the empty text: pause rows of 13 frames. Another text
    // selected on the last of them starts on the next frame.
    speech->controller(SPEECH_CONTROLLER_TEXT, 1);
    ASSERT_NE(speech->reader.cursor, nullptr);
    EXPECT_EQ(*speech->reader.cursor, 0);
    for (int i = 0; i < 13; ++i) {
        speech->tick();
        ASSERT_EQ(speech->reader.curRow, PAUSE_ROW);
    }
    speech->controller(SPEECH_CONTROLLER_TEXT, 2);
    EXPECT_EQ(firstRuns(2), std::vector<RowRun>({{4, 45}, {18, 15}}));
}

TEST_F(SpeechTest, Controller4SelectsOnlyTheFirst63Texts)
{
    const char* table[SPEECH_TEXT_COUNT] = {};
    table[62] = "aa";
    table[63] = "ih";
    speech->setTexts(table);
    speech->controller(SPEECH_CONTROLLER_TEXT, 62);
    EXPECT_EQ(speech->reader.textStart, table[62]);
    speech->controller(SPEECH_CONTROLLER_TEXT, 63);
    EXPECT_EQ(speech->reader.textStart, table[62]);
    EXPECT_EQ(speech->reader.frameDivider, 0);
}

TEST_F(SpeechTest, TransitionWeightFollowsTheRanks)
{
    // aa (rank 2) to h (rank 9): within 8, so h moves from aa with t = x^(2/9). Then b (rank 26)
    // jumps by more than 8 and applies at once.
    useTexts({"aahb"});
    for (int i = 0; i < 45; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 4);

    speech->tick();
    ASSERT_EQ(speech->reader.curRow, 24);
    const double t = std::pow(14.0 / 15.0, 2.0 / 9.0);
    const double av = 0.0 + (62.0 - 0.0) * t;
    EXPECT_NEAR(speech->formants.target[PARAM_GAIN_AV], levelGain(av), 1e-5 * levelGain(av));
    for (int i = 1; i < 15; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 24);
    EXPECT_NEAR(speech->formants.target[PARAM_GAIN_AV], levelGain(0.0), 1e-6 * levelGain(0.0));

    speech->tick();
    ASSERT_EQ(speech->reader.curRow, 6);
    float first[SPEECH_PARAM_COUNT];
    std::memcpy(first, speech->formants.target, sizeof first);
    for (int i = 1; i < 36; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 6);
    EXPECT_TRUE(sameParams(first, speech->formants.target));
}

TEST_F(SpeechTest, RowValueIsReachedExactlyOnTheLastFrame)
{
    // ih (row 25) after aa: same rank, so it glides; its last frame is row 25 itself, which is
    // also what a row that applies at once (the first row of a text) gives.
    useTexts({"ihaa"});
    speech->tick();
    float steady[SPEECH_PARAM_COUNT];
    std::memcpy(steady, speech->formants.target, sizeof steady);
    for (int i = 1; i < 18 + 45; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 4);
    speech->tick();  // jump back: ih again, coming from aa
    ASSERT_EQ(speech->reader.curRow, 25);
    EXPECT_FALSE(sameParams(steady, speech->formants.target));
    for (int i = 1; i < 16; ++i)
        speech->tick();
    ASSERT_EQ(speech->reader.curRow, 25);
    EXPECT_TRUE(sameParams(steady, speech->formants.target));
}

TEST(TextReaderLetters, LettersThatBeginNoNameAreFound)
{
    struct Case {
        const char* text;
        std::vector<int32_t> paused;
    };
    const Case cases[] = {
        {"hh eh l ow _", {}},
        {"", {}},
        {"sil, sh... ng?", {}},   // punctuation and blanks are meant
        {"x", {0}},
        {"ck", {0}},              // the c, then k
        {"Xa!", {0, 1}},          // case aside; a lone vowel before a mark
        {"3x 3! 12_", {1}},       // digits before a mark make it a pause, not a letter
        {"ia ae aa", {}},
        {"s q h", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lettersReadAsPauses(c.text), c.paused) << c.text;
}

} // namespace
