// Lyric syllables laid on the singing channel's notes.
#include "compiler/LyricLayer.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tallisk {

namespace {

struct Fragment {
    std::string written;  // as the lyric event has it, trimmed
    std::string word;     // its letters in lower case
    bool continues = false;
    std::vector<Syllable> parts;  // what it sings; none for a held vowel
    std::string heldVowel;
};

std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '/' || s[a] == '\\' || s[a] == '\r' || s[a] == '\n'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\r' || s[b - 1] == '\n'))
        --b;
    return s.substr(a, b - a);
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "the last note holds", "the last 3 notes hold".
std::string last(size_t n, const char* one, const char* many)
{
    return n == 1 ? std::string("the last ") + one : "the last " + plural(n, one, many);
}

// Sounds that may ring on while the reader waits for the next note; after any other a
// syllable ends in a pause, so that the wait is silent rather than a held hiss or buzz.
bool holds(const std::string& name)
{
    static const std::set<std::string> held = {"m", "n", "ng", "l", "ll", "el", "r", "rx", "w", "y"};
    return held.count(name) != 0;
}

std::string fragmentText(const Fragment& f, int vowelLength)
{
    if (f.parts.empty())
        return f.heldVowel.empty() ? "" : std::to_string(vowelLength > 0 ? vowelLength : 2) + f.heldVowel;
    std::string text;
    for (const Syllable& s : f.parts)
        text += syllableText(s, vowelLength);
    const Syllable& end = f.parts.back();
    if (!end.coda.empty() && !holds(end.coda.back()))
        text += " ";
    return text;
}

} // namespace

LaidLyrics layLyrics(const std::vector<std::string>& syllables, const std::vector<double>& noteSeconds,
                     bool firstNoteAtStart, const Pronouncer& pronouncer)
{
    std::vector<Fragment> fragments;
    for (const std::string& raw : syllables) {
        Fragment f;
        f.written = trimmed(raw);
        f.continues = !f.written.empty() && f.written.back() == '-';
        for (const std::string& w : splitWords(f.written))
            f.word += w;
        if (!f.written.empty())
            fragments.push_back(f);
    }

    // Each word is pronounced whole, then its syllables are dealt out to its fragments.
    std::vector<std::string> unknown;
    std::string lastVowel;
    for (size_t first = 0; first < fragments.size();) {
        size_t lastFragment = first;
        while (lastFragment + 1 < fragments.size() && fragments[lastFragment].continues)
            ++lastFragment;
        std::string word;
        for (size_t i = first; i <= lastFragment; ++i)
            word += fragments[i].word;
        bool known = true;
        const std::vector<Syllable> parts = pronouncer.syllables(word, &known);
        if (!known && !word.empty())
            unknown.push_back(word);
        const size_t count = lastFragment - first + 1;
        for (size_t i = 0; i < count; ++i) {
            Fragment& f = fragments[first + i];
            if (i < parts.size()) {
                // A word of more syllables than fragments sings the rest on its last one.
                const size_t end = i + 1 == count ? parts.size() : i + 1;
                f.parts.assign(parts.begin() + long(i), parts.begin() + long(end));
                for (const Syllable& s : f.parts)
                    if (!s.vowel.empty())
                        lastVowel = s.vowel;
            }
            f.heldVowel = lastVowel;  // more fragments than syllables: a melisma
        }
        first = lastFragment + 1;
    }

    LaidLyrics out;
    const size_t notes = noteSeconds.size();
    if (!unknown.empty()) {
        std::string list;
        for (const std::string& w : unknown)
            list += (list.empty() ? "" : ", ") + w;
        out.warnings.push_back("not in the pronunciation dictionary, spelled out by rule: " + list);
    }
    if (fragments.size() > notes)
        out.warnings.push_back(plural(fragments.size(), "lyric syllable", "lyric syllables") + " for " +
                               plural(notes, "note", "notes") + " on the singing channel: " +
                               last(fragments.size() - notes, "syllable is", "syllables are") + " not sung");
    else if (fragments.size() < notes)
        out.warnings.push_back(plural(fragments.size(), "lyric syllable", "lyric syllables") + " for " +
                               plural(notes, "note", "notes") + " on the singing channel: " +
                               last(notes - fragments.size(), "note holds", "notes hold") + " the last vowel");

    Fragment held;
    held.written = "(held)";
    held.heldVowel = lastVowel;
    std::vector<std::string> tooLong;
    for (size_t n = 0; n < notes; ++n) {
        const Fragment& f = n < fragments.size() ? fragments[n] : held;
        // The reader must reach the next mark before the next note, or every later syllable
        // would come one note late: a short note gets its vowel at the shortest.
        std::string text = fragmentText(f, 0);
        if (textSeconds(text) > noteSeconds[n]) {
            text = fragmentText(f, 1);
            if (textSeconds(text) > noteSeconds[n])
                tooLong.push_back(f.written);
        }
        // A note at the very start comes before the reader's first step: it needs no mark.
        out.text += (n == 0 && firstNoteAtStart ? "" : "!") + text;
        out.sung.push_back(f.written + " " + text);
    }
    if (!tooLong.empty()) {
        std::string list;
        for (const std::string& w : tooLong)
            list += (list.empty() ? "" : ", ") + w;
        out.warnings.push_back("syllables longer than their notes, which may put the later syllables a note late: " + list);
    }
    return out;
}

std::vector<std::string> lyricEvents(const MidiFile& midi)
{
    std::vector<std::string> out;
    for (const TrackedEvent& t : mergedByTick(midi))
        if (t.event->isMeta(META_LYRIC))
            out.emplace_back(t.event->payload.begin(), t.event->payload.end());
    return out;
}

std::vector<double> noteSeconds(const MidiFile& midi, int channel, bool& firstAtStart)
{
    // Ticks to seconds through the tempo events of every track.
    std::vector<std::pair<uint32_t, uint32_t>> tempos;  // tick, microseconds per quarter
    std::vector<uint32_t> onsets;
    uint32_t end = 0;
    for (const TrackedEvent& t : mergedByTick(midi)) {
        const MidiEvent& e = *t.event;
        end = std::max(end, e.tick);
        if (e.isMeta(META_TEMPO))
            tempos.emplace_back(e.tick, e.tempo());
        else if (e.isChannel() && e.kind() == MIDI_NOTE_ON && e.data2 > 0 && e.channel() == channel)
            onsets.push_back(e.tick);
    }
    const auto seconds = [&](uint32_t tick) {
        double s = 0;
        uint32_t at = 0, tempo = 500000;
        for (const auto& [t, us] : tempos) {
            if (t >= tick)
                break;
            s += double(t - at) * tempo / 1e6 / midi.ticksPerQuarter;
            at = t;
            tempo = us;
        }
        return s + double(tick - at) * tempo / 1e6 / midi.ticksPerQuarter;
    };
    std::vector<double> out;
    for (size_t i = 0; i < onsets.size(); ++i)
        out.push_back(seconds(i + 1 < onsets.size() ? onsets[i + 1] : std::max(end, onsets[i] + 1)) - seconds(onsets[i]));
    firstAtStart = !onsets.empty() && onsets[0] == 0;
    return out;
}

}  // namespace tallisk
