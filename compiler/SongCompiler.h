// The song compiler: a standard MIDI file and a patch bank become a song image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"
#include "player/SongImage.h"

namespace tallisk {

constexpr uint32_t MAX_STREAM_DELTA = 0xFFFFFF;  // the format's 24-bit tick differences
// The text event that opens an exported file's first track: its events are the synthesizer's
// own, so build compiles it as --strict does, not as General MIDI.
constexpr std::string_view EXPORT_MARKER = "songtool export-midi: the synthesizer's own events";

struct CompiledSong {
    std::vector<std::string> warnings;
    std::vector<uint8_t> image;  // passed the validating load when ok
    uint64_t lengthFrames = 0;   // at DEFAULT_SAMPLE_RATE
    std::vector<std::string> map;  // a General MIDI song's channel and program map
    bool measured = false;         // whether the loudness guard rendered the song
    double masterGainDb = 0;
    double truePeakDb = 0;
};

struct CompileOptions {
    // Today's compile: the bank holds every program played, controllers 1 to 7 go to the
    // synthesizer as they are, channel 16 sings.
    bool strict = true;
    // Otherwise programs the bank lacks come from `generalMidi`, and the song is played as
    // General MIDI (ControllerRealiser), its drums by `drumKit`, channel 16 singing the speech
    // texts where there are any, and its master gain set by the loudness guard unless `gainDb`
    // is given.
    const PatchBank* generalMidi = nullptr;
    const PatchBank* drumKit = nullptr;
    bool gainGiven = false;
    double gainDb = 0;
};

// Notes by MIDI channel (a note-off becomes a note-on with velocity 0), program changes,
// pitch bends and controllers 1 to 7 go to the channel's streams; tempo and time-signature
// events of all tracks merge into the tempo stream; the end tick is that of the last event.
// `speechTexts` come from the bank or from `speechName`, a file of one text per line.
// Programs played that `bank` lacks come from `fill` when it is given. False, with `error`
// naming the file and the track, tick and byte, or the bank's line.
bool compileSong(const MidiFile& midi, const std::string& midiName, const PatchBank& bank, const std::string& bankName,
                 const std::vector<std::string>& speechTexts, const std::string& speechName, CompiledSong& song,
                 std::string& error, const PatchBank* fill = nullptr);

// A file that export-midi wrote (EXPORT_MARKER) is compiled strictly.
bool isExportedMidi(const MidiFile& midi);
// `bank` may be null when not strict: the General MIDI bank alone then plays the song
// (tools/GeneralMidiCompile.cpp).
bool compileSong(const MidiFile& midi, const std::string& midiName, const PatchBank* bank, const std::string& bankName,
                 const std::vector<std::string>& speechTexts, const std::string& speechName,
                 const CompileOptions& options, CompiledSong& song, std::string& error);

// Whether `texts` fit the image's speech block: few enough, printable ASCII, and small
// enough together. False with `error` beginning with `name`.
bool checkSpeechTexts(const std::vector<std::string>& texts, const std::string& name, std::string& error);

// One phonetic text per line, in order; a last line break ends the last text.
bool readSpeechTexts(std::string_view text, const std::string& fileName, std::vector<std::string>& texts,
                     std::string& error);

// "1 event", "3 events": for warnings.
std::string eventCount(size_t count);

}  // namespace tallisk
