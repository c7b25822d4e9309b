// The song compiler: a standard MIDI file and a patch bank become a song image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "player/SongImage.h"
#include "tools/MidiFile.h"
#include "tools/PatchBank.h"

// The rate at which a compiled image must pass the validating load: the player's.
constexpr uint32_t COMPILE_SAMPLE_RATE = 44100;
constexpr uint32_t MAX_STREAM_DELTA = 0xFFFFFF;  // the format's 24-bit tick differences

struct CompileResult {
    bool ok = false;
    std::string error;  // names the file and the track, tick and byte, or the bank's line
    std::vector<std::string> warnings;
    std::vector<uint8_t> image;  // passed the validating load when ok
    uint64_t lengthFrames = 0;   // at COMPILE_SAMPLE_RATE
};

// Notes by MIDI channel (a note-off becomes a note-on with velocity 0), program changes,
// pitch bends and controllers 1 to 7 go to the channel's streams; tempo and time-signature
// events of all tracks merge into the tempo stream; the end tick is that of the last event.
// `speechTexts` come from the bank or from `speechName`, a file of one text per line.
CompileResult compileSong(const MidiFile& midi, const std::string& midiName, const PatchBank& bank,
                          const std::string& bankName, const std::vector<std::string>& speechTexts,
                          const std::string& speechName);

// One phonetic text per line, in order; a last line break ends the last text.
bool readSpeechTexts(std::string_view text, const std::string& fileName, std::vector<std::string>& texts,
                     std::string& error);

// "1 event", "3 events": for warnings.
std::string eventCount(size_t count);
