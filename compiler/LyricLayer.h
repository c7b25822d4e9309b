// A MIDI file's lyric events (one syllable per note of the singing channel) laid on its notes
// as one phonetic text.
#pragma once

#include <string>
#include <vector>

#include "compiler/MidiFile.h"
#include "compiler/Pronouncer.h"

namespace tallisk {

constexpr uint8_t META_LYRIC = 0x05;

struct LaidLyrics {
    std::string text;                  // "!" before each note's syllable
    std::vector<std::string> sung;     // per note: the syllable as written, then its phonemes
    std::vector<std::string> warnings;
};

// Syllables in order, as the lyric events carry them: one ending in "-" runs on into the
// next one's word; "/" and "\" (line and page marks of karaoke files) are dropped. Each
// note sings the next syllable, shortened to fit the time until the following note; notes
// beyond the last syllable hold its vowel, syllables beyond the last note are left out, each
// with a warning. `noteSeconds` has one entry per note.
LaidLyrics layLyrics(const std::vector<std::string>& syllables, const std::vector<double>& noteSeconds,
                     bool firstNoteAtStart, const Pronouncer& pronouncer);

// The lyric events of every track in time order.
std::vector<std::string> lyricEvents(const MidiFile& midi);
// For each note-on of `channel`, the seconds until the next one (the last: until the end).
std::vector<double> noteSeconds(const MidiFile& midi, int channel, bool& firstAtStart);

}  // namespace tallisk
