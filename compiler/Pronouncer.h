// English words into the speech channel's phoneme notation: a pronunciation dictionary in the
// CMU format (ARPAbet), letter-to-sound rules for the words it lacks, and syllables.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallisk {

// Where Debian's pocketsphinx-en-us puts the CMU dictionary (BSD licence); read at run time,
// never shipped with the program.
constexpr const char* DEFAULT_DICTIONARY = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// One sung syllable: the consonants before its vowel, the vowel and the consonants after it,
// as names of the phoneme notation.
struct Syllable {
    std::vector<std::string> onset;
    std::string vowel;
    bool stressed = false;
    std::vector<std::string> coda;
};

class Pronouncer {
public:
    // Lines "word PH1 PH2 ...", stress digits on the vowels; "word(2)" variants and lines
    // starting with ";;;" are skipped. False with `error` naming the file and line.
    bool load(std::string_view text, const std::string& name, std::string& error);
    // The dictionary file, or an error that tells how to get it.
    bool loadFile(const std::string& path, std::string& error);

    // ARPAbet with stress digits; from the dictionary, else from the letter-to-sound rules.
    // `known` (may be null) says which.
    std::vector<std::string> arpabet(const std::string& word, bool* known = nullptr) const;
    std::vector<Syllable> syllables(const std::string& word, bool* known = nullptr) const;

private:
    std::map<std::string, std::vector<std::string>> words_;
};

// The notation's name for an ARPAbet phoneme (stress digit allowed), or "" for none.
std::string phonemeName(std::string_view arpabet);
// Letter-to-sound rules for a lower-case word: a rough ARPAbet, the first vowel stressed.
std::vector<std::string> spellOut(const std::string& word);
// The vowel nuclei with their consonants: a lone consonant between vowels begins the next
// syllable, a cluster is split in half (the larger half after).
std::vector<Syllable> syllabify(const std::vector<std::string>& arpabet);

// Words (letters, apostrophes and hyphens; anything else separates them) in lower case.
std::vector<std::string> splitWords(std::string_view text);

// The text of one syllable, lengths included (the vowel longest, or `vowelLength` steps'
// multiplier when given), each name written so that the reader cannot take it together with
// its neighbour ("s" then "h" is not "sh").
std::string syllableText(const Syllable& syllable, int vowelLength = 0);
// How long the reader takes over a text at the default step (marks take no time).
double textSeconds(std::string_view text);
// A text as the reader takes it: each phoneme or pause with its length multiplier; marks
// are skipped (digits before a mark are not read as its length).
struct ReadToken {
    int multiplier;
    int entry;  // of PHONEME_NAMES; PAUSE_ENTRY for a pause
};
std::vector<ReadToken> readTokens(std::string_view text);
// The names of those tokens, a pause as " ".
std::vector<std::string> readNames(std::string_view text);

// A text for `speak --words`: the words' syllables, a short pause between words, and a
// final hold until the note ends (so the words are not repeated).
std::string wordsText(const Pronouncer& pronouncer, std::string_view words, std::vector<std::string>& unknown);

}  // namespace tallisk
