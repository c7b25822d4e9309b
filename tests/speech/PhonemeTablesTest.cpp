// The decoded frame table against the printed one, and every name of the text format.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "speech/SpeechSynth.h"
#include "tests/speech/PrintedPhonemeFrames.h"
#include "tests/speech/SpeechTestSupport.h"

using namespace tallisk;

namespace {

TEST_F(SpeechTest, DecodedFramesEqualThePrintedTable)
{
    for (int r = 0; r < PHONEME_ROWS; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        for (int c = 0; c < PHONEME_COLUMNS; ++c)
            EXPECT_EQ(speechShared.phonemeFrames[r][c], float(PRINTED_PHONEME_FRAMES[r][c])) << "column " << c;
    }
}

TEST_F(SpeechTest, EachNameReadsAsItsRowsInEitherCase)
{
    struct Case {
        const char* name;
        std::vector<int32_t> rows;
    };
    const Case cases[] = {
        {"sil", {50}},         {"ng", {38}},          {"th", {57}},         {"sh", {55}},
        {"dh", {12, 51, 13}},  {"zh", {67, 51, 67}},  {"ch", {9, 10}},      {"ih", {25}},
        {"eh", {16}},          {"ae", {1}},           {"ah", {60}},         {"oh", {39}},
        {"uh", {42}},          {"ax", {0}},           {"iy", {17}},         {"er", {19}},
        {"aa", {4}},           {"ao", {5}},           {"uw", {61}},         {"ey", {2, 25}},
        {"ay", {28, 25}},      {"oy", {41, 25}},      {"aw", {45, 46}},     {"ow", {40, 46}},
        {"ia", {26, 27}},      {"ea", {3, 27}},       {"ua", {43, 27}},     {"ll", {35}},
        {"wh", {63}},          {"ix", {0}},           {"el", {34}},         {"rx", {53}},
        {"h", {24}},           {"p", {47, 48, 49}},   {"t", {56, 58, 59}},  {"k", {31, 32, 33}},
        {"b", {6, 7, 8}},      {"d", {11, 14, 15}},   {"g", {21, 22, 23}},  {"m", {36}},
        {"n", {37}},           {"f", {20}},           {"s", {54}},          {"v", {62, 51, 62}},
        {"z", {66, 51, 68}},   {"l", {34}},           {"r", {52}},          {"w", {63}},
        {"q", {51}},           {"y", {65}},           {"j", {29, 30, 51, 30}},
    };
    static_assert(std::size(cases) == PAUSE_ENTRY);
    for (const Case& c : cases) {
        for (bool upper : {false, true}) {
            std::string text = c.name;
            if (upper)
                for (char& ch : text)
                    ch = char(std::toupper(static_cast<unsigned char>(ch)));
            text += ' ';  // a pause row after the entry closes its last run
            restart();
            useTexts({text.c_str()});
            std::vector<int32_t> rows;
            for (const RowRun& run : firstRuns(c.rows.size()))
                rows.push_back(run.row);
            EXPECT_EQ(rows, c.rows) << '"' << text << '"';
        }
    }
}

TEST(PhonemeNames, PauseEntryPlaysThePauseRowOnly)
{
    const PhonemeName& pause = PHONEME_NAMES[PAUSE_ENTRY];
    EXPECT_EQ(pause.rows[0], PAUSE_ROW);
    for (int i = 1; i < PHONEME_ENTRY_ROWS; ++i)
        EXPECT_EQ(pause.rows[i], -1);
}

} // namespace
