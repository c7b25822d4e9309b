// Words into phonemes: the dictionary and its faults, ARPAbet onto the notation, spelling
// rules, syllables, texts the reader reads as meant, and lyric syllables laid on notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/LyricLayer.h"
#include "compiler/Pronouncer.h"

namespace {

using Names = std::vector<std::string>;

// A few words in the file's own form: no stress marks, variants in brackets.
const char* const DICTIONARY = ";;; a test dictionary\n"
                               "one W AH N\n"
                               "one(2) HH W AH N\n"
                               "seven S EH V AH N\n"
                               "six S IH K S\n"
                               "mishap M IH S HH AE P\n"
                               "hello HH AH L OW\n"
                               "silver S IH L V ER\n"
                               "sky S K AY\n"
                               "then DH EH N\n";

Pronouncer testPronouncer()
{
    Pronouncer p;
    std::string error;
    EXPECT_TRUE(p.load(DICTIONARY, "test.dict", error)) << error;
    return p;
}

TEST(Pronouncer, EveryArpabetPhonemeHasAName)
{
    const struct {
        const char* arpabet;
        const char* name;
    } cases[] = {
        {"AA1", "aa"}, {"AE", "ae"},  {"AH1", "ah"}, {"AH0", "ax"}, {"AO", "ao"}, {"AW", "aw"}, {"AY2", "ay"},
        {"B", "b"},    {"CH", "ch"},  {"D", "d"},    {"DH", "dh"},  {"EH", "eh"}, {"ER0", "er"}, {"EY", "ey"},
        {"F", "f"},    {"G", "g"},    {"HH", "h"},   {"IH", "ih"},  {"IY", "iy"}, {"JH", "j"},  {"K", "k"},
        {"L", "l"},    {"M", "m"},    {"N", "n"},    {"NG", "ng"},  {"OW", "ow"}, {"OY", "oy"}, {"P", "p"},
        {"R", "r"},    {"S", "s"},    {"SH", "sh"},  {"T", "t"},    {"TH", "th"}, {"UH", "uh"}, {"UW", "uw"},
        {"V", "v"},    {"W", "w"},    {"Y", "y"},    {"Z", "z"},    {"ZH", "zh"}, {"Q", ""},    {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phonemeName(c.arpabet), c.name) << c.arpabet;
        // Every name must be one the reader knows, read back as itself.
        if (*c.name != 0)
            EXPECT_EQ(readNames(c.name), Names{c.name}) << c.name;
    }
}

TEST(Pronouncer, DictionaryFaultsNameTheLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"one W AH N\nlonely\n", "bad.dict:2: a word without phonemes"},
        {"one W AH N\r\nqueue K Y UX\r\n", "bad.dict:2: \"UX\" is not an ARPAbet phoneme"},
    };
    for (const auto& c : cases) {
        Pronouncer p;
        std::string error;
        EXPECT_FALSE(p.load(c.text, "bad.dict", error));
        EXPECT_EQ(error, c.error);
    }
    Pronouncer p;
    std::string error;
    EXPECT_FALSE(p.loadFile("/nonexistent/cmudict.dict", error));
    EXPECT_NE(error.find("pocketsphinx-en-us"), std::string::npos) << error;
}

TEST(Pronouncer, WordsBecomeSyllableTexts)
{
    const Pronouncer p = testPronouncer();
    const struct {
        const char* word;
        Names syllables;
        bool known;
    } cases[] = {
        {"one", {"w3ahn"}, true},             // the first pronunciation, not the variant
        {"seven", {"sih3eh", "v2axn"}, true},  // unstressed "ah" is the schwa; a locus after "s", none after "v"
        {"hello", {"h3ah", "lih2ow"}, true},
        {"silver", {"sih3ihl", "v2er"}, true},  // a cluster split between the syllables
        {"sky", {"s2kuh3ay"}, true},            // a velar before a back vowel: a low locus
        {"then", {"dhax3ehn"}, true},
        {"mishap", {"m3ihs", "h2ae2p"}, true},
        {"cat", {"2kiy3ae2t"}, false},           // before a front vowel: a high one
        {"make", {"m3ey2k"}, false},           // the final "e" lengthens the vowel
        {"night", {"nih3ay2t"}, false},
        {"city", {"sih3ih", "2tih2iy"}, false},  // a soft "c", a final "y"
        {"shh", {"shh"}, false},              // no vowel: one syllable of consonants
    };
    for (const auto& c : cases) {
        bool known = false;
        Names texts;
        for (const Syllable& s : p.syllables(c.word, &known))
            texts.push_back(syllableText(s));
        EXPECT_EQ(texts, c.syllables) << c.word;
        EXPECT_EQ(known, c.known) << c.word;
    }
}

TEST(Pronouncer, WordsTextHoldsUntilTheNoteEnds)
{
    const Pronouncer p = testPronouncer();
    std::vector<std::string> unknown;
    EXPECT_EQ(wordsText(p, "One, SIX! blorf", unknown), "w3ahn  sih3ih2ks  blih3aorf  _!");
    EXPECT_EQ(unknown, Names{"blorf"});
    // Syllables that would run into one name are kept apart.
    unknown.clear();
    EXPECT_EQ(readNames(wordsText(p, "mishap", unknown)), (Names{"m", "ih", "s", "h", "ae", "p", " ", " "}));
}

TEST(LyricLayer, SyllablesLaidOnNotes)
{
    const Pronouncer p = testPronouncer();
    const std::vector<double> seconds(4, 1.0);
    const struct {
        Names lyrics;
        size_t notes;
        const char* text;
        const char* warning;
    } cases[] = {
        {{"Sev-", "en ", "sky"}, 3, "!sih3eh!v2axn!s2kuh3ay", ""},
        {{"/Sev-", "\\en", "sky"}, 4, "!sih3eh!v2axn!s2kuh3ay!2ay",
         "3 lyric syllables for 4 notes on the singing channel: the last note holds the last vowel"},
        // A syllable ending in a hiss ends in a pause, so the wait for the next note is silent.
        {{"one", "six", "sky"}, 2, "!w3ahn!sih3ih2ks ",
         "3 lyric syllables for 2 notes on the singing channel: the last syllable is not sung"},
        // A word of more notes than syllables sings its vowel on; fewer puts the rest on the last.
        {{"sky-", "-", "-"}, 3, "!s2kuh3ay!2ay!2ay", ""},
        {{"seven"}, 1, "!sih3ehv2axn", ""},
    };
    for (const auto& c : cases) {
        const LaidLyrics laid =
            layLyrics(c.lyrics, std::vector<double>(seconds.begin(), seconds.begin() + long(c.notes)), false, p);
        EXPECT_EQ(laid.text, c.text);
        EXPECT_EQ(laid.sung.size(), c.notes);
        if (*c.warning == 0)
            EXPECT_TRUE(laid.warnings.empty()) << laid.warnings.front();
        else
            EXPECT_EQ(laid.warnings, Names{c.warning});
    }
    const LaidLyrics unknown = layLyrics({"Quel-", "vane"}, {1.0, 1.0}, false, p);
    EXPECT_EQ(unknown.warnings, Names{"not in the pronunciation dictionary, spelled out by rule: quelvane"});
}

TEST(LyricLayer, EachSyllableIsDoneBeforeTheNextNote)
{
    const Pronouncer p = testPronouncer();
    // "sky": s 12 steps, k 8 + 1 + 4, the two rows of "ay" 6 + 6 each times 3: 61 steps of
    // 384 samples, 531 ms. Sung, the doubled "k" and the locus "uh" add 17 steps: 679 ms, at
    // the shortest 470 ms.
    EXPECT_NEAR(textSeconds("sk3ay"), 61 * 384.0 / 44100, 1e-9);
    EXPECT_NEAR(textSeconds("2a!x_"), (2 * 5 + 5) * 384.0 / 44100, 1e-9);  // pauses; marks take no time
    const LaidLyrics fits = layLyrics({"sky", "sky", "sky"}, {0.7, 0.5, 0.2}, true, p);
    EXPECT_EQ(fits.text, "s2kuh3ay!s2kuhay!s2kuhay");  // the first note comes before the reader's first step
    EXPECT_EQ(fits.warnings, Names{"syllables longer than their notes, which may put the later syllables a note "
                                   "late: sky"});
}

} // namespace
