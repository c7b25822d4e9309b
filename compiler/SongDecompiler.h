// The song decompiler: an image comes apart into a MIDI file and a bank again, so that a song
// can go back to its editors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/SongImage.h"

namespace tallisk {

constexpr uint8_t EXPORT_CLOCKS_PER_CLICK = 24;  // the image keeps no metronome setting

struct Decompiled {
    std::vector<uint8_t> midiFile;  // a format 1 file: the tempo track, then one track per channel
    std::string midiError;          // empty when midiFile holds the song's events
    std::vector<std::string> midiWarnings;
    std::string bankText;   // the patches, globals and speech texts as a bank
    std::string bankError;  // empty when bankText holds them
    std::vector<std::string> bankWarnings;
    // Empty when building midiFile with bankText gives the image byte for byte; else what differs.
    std::string roundTrip;
};

// `song` is `image` after a successful validating load.
Decompiled decompileSong(const SongImage& song, const std::vector<uint8_t>& image);

}  // namespace tallisk
