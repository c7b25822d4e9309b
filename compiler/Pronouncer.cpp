// English words into the phoneme notation: dictionary, letter-to-sound rules, syllables.
#include "compiler/Pronouncer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "compiler/WholeFile.h"
#include "speech/PhonemeTables.h"

namespace {

// A dictionary is some megabytes; this bound only keeps a wrong file out of memory.
constexpr size_t MAX_DICTIONARY = size_t(64) << 20;

struct ArpabetName {
    const char* arpabet;
    const char* name;
};

// ARPAbet onto the notation's names. An unstressed AH is the schwa, as in "about".
constexpr ArpabetName ARPABET[] = {
    {"AA", "aa"}, {"AE", "ae"}, {"AH", "ah"}, {"AO", "ao"}, {"AW", "aw"}, {"AY", "ay"}, {"B", "b"},
    {"CH", "ch"}, {"D", "d"},   {"DH", "dh"}, {"EH", "eh"}, {"ER", "er"}, {"EY", "ey"}, {"F", "f"},
    {"G", "g"},   {"HH", "h"},  {"IH", "ih"}, {"IY", "iy"}, {"JH", "j"},  {"K", "k"},   {"L", "l"},
    {"M", "m"},   {"N", "n"},   {"NG", "ng"}, {"OW", "ow"}, {"OY", "oy"}, {"P", "p"},   {"R", "r"},
    {"S", "s"},   {"SH", "sh"}, {"T", "t"},   {"TH", "th"}, {"UH", "uh"}, {"UW", "uw"}, {"V", "v"},
    {"W", "w"},   {"Y", "y"},   {"Z", "z"},   {"ZH", "zh"},
};

bool isVowel(std::string_view arpabet) { return !arpabet.empty() && std::strchr("AEIOU", arpabet[0]) != nullptr; }

std::string_view withoutStress(std::string_view arpabet)
{
    if (!arpabet.empty() && std::isdigit(static_cast<unsigned char>(arpabet.back())))
        arpabet.remove_suffix(1);
    return arpabet;
}

// Letter groups, the longer before the shorter that they begin with.
struct SpellingRule {
    const char* letters;
    const char* arpabet;  // blank-separated, may be empty (a silent letter)
};

constexpr SpellingRule SPELLING[] = {
    {"tion", "SH AH0 N"}, {"sion", "ZH AH0 N"}, {"igh", "AY1"}, {"ough", "AO1"}, {"augh", "AO1"},
    {"tch", "CH"},        {"dge", "JH"},        {"sch", "S K"}, {"ch", "CH"},    {"sh", "SH"},
    {"th", "TH"},         {"ph", "F"},          {"wh", "W"},    {"ng", "NG"},    {"ck", "K"},
    {"qu", "K W"},        {"kn", "N"},          {"wr", "R"},    {"ee", "IY1"},   {"ea", "IY1"},
    {"oo", "UW1"},        {"ou", "AW1"},        {"ow", "OW1"},  {"ai", "EY1"},   {"ay", "EY1"},
    {"ei", "EY1"},        {"ey", "EY1"},        {"oi", "OY1"},  {"oy", "OY1"},   {"au", "AO1"},
    {"aw", "AO1"},        {"oa", "OW1"},        {"ie", "IY1"},  {"ue", "UW1"},   {"ew", "UW1"},
    {"ar", "AA1 R"},      {"or", "AO1 R"},      {"er", "ER1"},  {"ir", "ER1"},   {"ur", "ER1"},
    {"a", "AE1"},         {"e", "EH1"},         {"i", "IH1"},   {"o", "AA1"},    {"u", "AH1"},
    {"y", "Y"},           {"b", "B"},           {"c", "K"},     {"d", "D"},      {"f", "F"},
    {"g", "G"},           {"h", "HH"},          {"j", "JH"},    {"k", "K"},      {"l", "L"},
    {"m", "M"},           {"n", "N"},           {"p", "P"},     {"q", "K"},      {"r", "R"},
    {"s", "S"},           {"t", "T"},           {"v", "V"},     {"w", "W"},      {"x", "K S"},
    {"z", "Z"},
};

// A vowel letter, one consonant letter and a final "e": the vowel says its name.
const char* longVowel(char letter)
{
    switch (letter) {
    case 'a': return "EY1";
    case 'e': return "IY1";
    case 'i': return "AY1";
    case 'o': return "OW1";
    case 'u': return "UW1";
    default: return nullptr;
    }
}

bool isVowelLetter(char c) { return std::strchr("aeiou", c) != nullptr; }

void appendWords(std::vector<std::string>& out, std::string_view arpabet)
{
    size_t start = 0;
    while (start < arpabet.size()) {
        size_t end = arpabet.find(' ', start);
        if (end == std::string_view::npos)
            end = arpabet.size();
        if (end > start)
            out.emplace_back(arpabet.substr(start, end - start));
        start = end + 1;
    }
}

// One name of a text with its length multiplier (1 is written only where it is needed).
struct Token {
    int multiplier;
    std::string name;
};

std::string joinTokens(const std::vector<Token>& tokens)
{
    std::string text;
    std::vector<std::string> expected;
    for (const Token& t : tokens) {
        expected.push_back(t.name);
        std::string next = text + (t.multiplier > 1 ? std::to_string(t.multiplier) : "") + t.name;
        // A digit ends the neighbour's name, so "s" and "h" stay two names.
        if (readNames(next) != expected)
            next = text + std::to_string(t.multiplier) + t.name;
        text = next;
    }
    return text;
}

// Stressed vowels carry the tune; consonants stay short so the word is not drawn out, but
// for the voiceless stops, whose closure and burst at their plain length were heard too short.
constexpr int STRESSED_VOWEL_LENGTH = 3;
constexpr int VOWEL_LENGTH = 2;
constexpr int VOICELESS_STOP_LENGTH = 2;
// Two pause characters: 10 steps, about 87 ms between words; longer gaps were heard worse.
constexpr const char* WORD_GAP = "  ";

int consonantLength(const std::string& name)
{
    return name == "p" || name == "t" || name == "k" ? VOICELESS_STOP_LENGTH : 1;
}

// The reader moves at once from a consonant to a vowel of much lower rank, so an alveolar,
// velar or dental onset gives no formant transition, the ear's main cue to where it is
// made. A short vowel near the consonant's formants (its locus) before the vowel lets the
// vowel glide in from there. Labials and glides are left alone: "w" and "r" already glide,
// and a low locus for the others was heard worse.
const char* onsetLocus(const std::string& consonant, const std::string& vowel)
{
    static const std::set<std::string> alveolar = {"t", "d", "n", "s", "z", "l", "sh", "ch", "j", "zh"};
    static const std::set<std::string> velar = {"k", "g", "ng"};
    static const std::set<std::string> front = {"iy", "ih", "ey", "eh", "ae"};
    if (alveolar.count(consonant) != 0)
        return "ih";
    if (velar.count(consonant) != 0)
        return front.count(vowel) != 0 ? "iy" : "uh";  // the velar locus follows the vowel
    if (consonant == "th" || consonant == "dh")
        return "ax";
    return nullptr;
}

} // namespace

std::string phonemeName(std::string_view arpabet)
{
    const std::string_view bare = withoutStress(arpabet);
    if (bare == "AH" && arpabet.size() == 3 && arpabet[2] == '0')
        return "ax";
    for (const ArpabetName& a : ARPABET)
        if (bare == a.arpabet)
            return a.name;
    return "";
}

bool Pronouncer::load(std::string_view text, const std::string& name, std::string& error)
{
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.substr(0, 3) == ";;;")
            continue;
        std::vector<std::string> fields;
        appendWords(fields, line);
        if (fields.size() < 2) {
            error = name + ":" + std::to_string(lineNumber) + ": a word without phonemes";
            return false;
        }
        if (fields[0].find('(') != std::string::npos)
            continue;  // the first pronunciation is the common one
        for (size_t i = 1; i < fields.size(); ++i)
            if (phonemeName(fields[i]).empty()) {
                error = name + ":" + std::to_string(lineNumber) + ": \"" + fields[i] + "\" is not an ARPAbet phoneme";
                return false;
            }
        std::string word = fields[0];
        for (char& c : word)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        words_.emplace(word, std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return true;
}

bool Pronouncer::loadFile(const std::string& path, std::string& error)
{
    std::string text;
    if (!readWholeFile(path, MAX_DICTIONARY, text, error)) {
        error = "the pronunciation dictionary " + path +
                " cannot be read; install Debian's pocketsphinx-en-us (make speech-deps), or give "
                "another CMU-format dictionary with --dictionary (" + error + ")";
        return false;
    }
    return load(text, path, error);
}

std::vector<std::string> Pronouncer::arpabet(const std::string& word, bool* known) const
{
    const auto found = words_.find(word);
    if (known != nullptr)
        *known = found != words_.end();
    return found != words_.end() ? found->second : spellOut(word);
}

std::vector<Syllable> Pronouncer::syllables(const std::string& word, bool* known) const
{
    return syllabify(arpabet(word, known));
}

namespace {

// A dictionary without stress marks (Debian's has none): English mostly stresses the first
// syllable, and an unstressed "ah" is the schwa.
void markStress(std::vector<Syllable>& syllables, bool marked)
{
    if (!marked && !syllables.empty())
        syllables.front().stressed = true;
    for (Syllable& s : syllables)
        if (!s.stressed && s.vowel == "ah" && syllables.size() > 1)
            s.vowel = "ax";
}

} // namespace

std::vector<std::string> spellOut(const std::string& word)
{
    std::vector<std::string> out;
    const size_t n = word.size();
    size_t i = 0;
    while (i < n) {
        const char c = word[i];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A final "e" after a consonant is silent, and lengthens the vowel before that.
        if (c == 'e' && i + 1 == n && i >= 2 && !isVowelLetter(word[i - 1]))
            break;
        if (isVowelLetter(c) && i + 3 == n && !isVowelLetter(word[i + 1]) && word[i + 2] == 'e' &&
            longVowel(c) != nullptr) {
            out.emplace_back(longVowel(c));
            ++i;
            continue;
        }
        // A "y" after a consonant is a vowel: "my", "happy".
        if (c == 'y' && i > 0 && !isVowelLetter(word[i - 1])) {
            out.emplace_back(i + 1 == n && i > 1 ? "IY0" : "AY1");
            ++i;
            continue;
        }
        // "c" and "g" are soft before e, i and y.
        if ((c == 'c' || c == 'g') && i + 1 < n && std::strchr("eiy", word[i + 1]) != nullptr) {
            out.emplace_back(c == 'c' ? "S" : "JH");
            ++i;
            continue;
        }
        for (const SpellingRule& r : SPELLING) {
            const size_t length = std::strlen(r.letters);
            if (word.compare(i, length, r.letters) == 0) {
                appendWords(out, r.arpabet);
                i += length;
                break;
            }
        }
    }
    // Only the first vowel keeps its stress.
    bool stressed = false;
    for (std::string& p : out)
        if (isVowel(p)) {
            p = std::string(withoutStress(p)) + (stressed ? "0" : "1");
            stressed = true;
        }
    return out;
}

std::vector<Syllable> syllabify(const std::vector<std::string>& arpabet)
{
    std::vector<Syllable> out;
    std::vector<std::string> pending;  // consonants since the last vowel
    bool marked = false;
    for (const std::string& p : arpabet) {
        marked = marked || (isVowel(p) && std::isdigit(static_cast<unsigned char>(p.back())));
        if (!isVowel(p)) {
            pending.push_back(phonemeName(p));
            continue;
        }
        Syllable s;
        if (!out.empty()) {
            const size_t keep = pending.size() / 2;  // the coda of the syllable before
            out.back().coda.assign(pending.begin(), pending.begin() + long(keep));
            s.onset.assign(pending.begin() + long(keep), pending.end());
        } else {
            s.onset = pending;
        }
        pending.clear();
        s.vowel = phonemeName(p);
        s.stressed = p.back() == '1' || p.back() == '2';
        out.push_back(s);
    }
    if (out.empty()) {
        if (!pending.empty())
            out.push_back({pending, "", false, {}});  // "hmm", "shh"
    } else {
        out.back().coda.insert(out.back().coda.end(), pending.begin(), pending.end());
    }
    markStress(out, marked);
    return out;
}

std::vector<std::string> splitWords(std::string_view text)
{
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

std::vector<ReadToken> readTokens(std::string_view text)
{
    std::vector<ReadToken> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '!' || text[i] == '_') {
            ++i;
            continue;
        }
        int multiplier = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            multiplier = multiplier * 10 + (text[i++] - '0');
        if (i == text.size())
            break;
        int match = PAUSE_ENTRY;
        size_t length = 1;
        for (int e = 0; e < PAUSE_ENTRY && match == PAUSE_ENTRY; ++e) {
            const char* name = PHONEME_NAMES[e].name;
            const size_t n = strnlen(name, PHONEME_NAME_LENGTH);
            bool fits = i + n <= text.size();
            for (size_t k = 0; fits && k < n; ++k)
                fits = (text[i + k] | 0x20) == (name[k] | 0x20);
            if (fits) {
                match = e;
                length = n;
            }
        }
        out.push_back({multiplier > 0 ? multiplier : 1, match});
        i += length;
    }
    return out;
}

std::vector<std::string> readNames(std::string_view text)
{
    std::vector<std::string> out;
    for (const ReadToken& t : readTokens(text))
        out.push_back(t.entry == PAUSE_ENTRY ? std::string(" ")
                                             : std::string(PHONEME_NAMES[t.entry].name,
                                                           strnlen(PHONEME_NAMES[t.entry].name, PHONEME_NAME_LENGTH)));
    return out;
}

double textSeconds(std::string_view text)
{
    static const std::vector<float> durations = [] {
        float table[PHONEME_ROWS][PHONEME_COLUMNS];
        decodePhonemeFrames(table);
        std::vector<float> out;
        for (const auto& row : table)
            out.push_back(row[COLUMN_DUR]);
        return out;
    }();
    constexpr double STEP_SECONDS = 3.0 * 128.0 / 44100.0;  // the reader's default step
    long steps = 0;
    for (const ReadToken& t : readTokens(text))
        for (const int8_t row : PHONEME_NAMES[t.entry].rows)
            if (row >= 0)
                steps += std::max(1L, std::lround(float(t.multiplier) * durations[size_t(row)]));
    return double(steps) * STEP_SECONDS;
}

std::string syllableText(const Syllable& syllable, int vowelLength)
{
    std::vector<Token> tokens;
    for (const std::string& c : syllable.onset)
        tokens.push_back({consonantLength(c), c});
    if (!syllable.onset.empty() && !syllable.vowel.empty())
        if (const char* locus = onsetLocus(syllable.onset.back(), syllable.vowel))
            tokens.push_back({1, locus});
    if (!syllable.vowel.empty())
        tokens.push_back({vowelLength > 0 ? vowelLength : syllable.stressed ? STRESSED_VOWEL_LENGTH : VOWEL_LENGTH,
                          syllable.vowel});
    for (const std::string& c : syllable.coda)
        tokens.push_back({consonantLength(c), c});
    return joinTokens(tokens);
}

std::string wordsText(const Pronouncer& pronouncer, std::string_view words, std::vector<std::string>& unknown)
{
    std::string text;
    for (const std::string& word : splitWords(words)) {
        bool known = true;
        std::string spoken;
        for (const Syllable& s : pronouncer.syllables(word, &known)) {
            const std::string part = syllableText(s);
            // Syllables of one word run together; a digit keeps their edges apart.
            std::vector<std::string> expected = readNames(spoken);
            const std::vector<std::string> own = readNames(part);
            expected.insert(expected.end(), own.begin(), own.end());
            const bool apart = part.empty() || std::isdigit(static_cast<unsigned char>(part[0])) ||
                               readNames(spoken + part) == expected;
            spoken += apart ? part : "1" + part;
        }
        if (!known)
            unknown.push_back(word);
        text += spoken + WORD_GAP;
    }
    return text + "_!";
}
