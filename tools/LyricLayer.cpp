// Lyric syllables laid on the singing channel's notes.
#include "tools/LyricLayer.h"

namespace {

struct Fragment {
    std::string written;  // as the lyric event has it, trimmed
    std::string word;     // its letters in lower case
    bool continues = false;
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

} // namespace

LaidLyrics layLyrics(const std::vector<std::string>& syllables, size_t notes, const Pronouncer& pronouncer)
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
    std::vector<std::string> texts;
    std::vector<std::string> unknown;
    std::string lastVowel;
    for (size_t first = 0; first < fragments.size();) {
        size_t last = first;
        while (last + 1 < fragments.size() && fragments[last].continues)
            ++last;
        std::string word;
        for (size_t i = first; i <= last; ++i)
            word += fragments[i].word;
        bool known = true;
        const std::vector<Syllable> parts = pronouncer.syllables(word, &known);
        if (!known && !word.empty())
            unknown.push_back(word);
        const size_t count = last - first + 1;
        for (size_t i = 0; i < count; ++i) {
            std::string text;
            if (i < parts.size()) {
                const size_t end = i + 1 == count ? parts.size() : i + 1;  // the rest on the last
                for (size_t k = i; k < end; ++k) {
                    text += syllableText(parts[k]);
                    if (!parts[k].vowel.empty())
                        lastVowel = parts[k].vowel;
                }
            } else if (!lastVowel.empty()) {
                text = "2" + lastVowel;  // a word of fewer syllables than notes: a melisma
            }
            texts.push_back(text);
        }
        first = last + 1;
    }

    LaidLyrics out;
    if (!unknown.empty()) {
        std::string list;
        for (const std::string& w : unknown)
            list += (list.empty() ? "" : ", ") + w;
        out.warnings.push_back("not in the pronunciation dictionary, spelled out by rule: " + list);
    }
    if (texts.size() > notes)
        out.warnings.push_back(plural(texts.size(), "lyric syllable", "lyric syllables") + " for " +
                               plural(notes, "note", "notes") + " on the singing channel: the last " +
                               plural(texts.size() - notes, "syllable is", "syllables are") + " not sung");
    else if (texts.size() < notes)
        out.warnings.push_back(plural(texts.size(), "lyric syllable", "lyric syllables") + " for " +
                               plural(notes, "note", "notes") + " on the singing channel: the last " +
                               plural(notes - texts.size(), "note holds", "notes hold") + " the last vowel");
    for (size_t n = 0; n < notes; ++n) {
        const std::string text = n < texts.size() ? texts[n] : (lastVowel.empty() ? "" : "2" + lastVowel);
        out.text += "!" + text;
        out.sung.push_back((n < texts.size() ? fragments[n].written : "(held)") + " " + text);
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

size_t noteOnCount(const MidiFile& midi, int channel)
{
    size_t count = 0;
    for (const MidiTrack& track : midi.tracks)
        for (const MidiEvent& e : track.events)
            count += e.isChannel() && e.kind() == MIDI_NOTE_ON && e.data2 > 0 && e.channel() == channel;
    return count;
}
