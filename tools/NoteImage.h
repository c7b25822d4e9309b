// A song of one held note, for hearing a patch or a phonetic text on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallisk {

struct NoteRequest {
    std::vector<uint8_t> patch;    // a whole patch: header and routes
    std::vector<uint8_t> globals;  // at least 22 bytes
    uint8_t note = 60;
    uint8_t velocity = 110;
    double seconds = 2.0;          // how long the key is held
    std::string speechText;        // sung on the speech channel when not empty
};

// The image: the note on channel 0, or on the speech channel with the text. False, with
// `error` told why, when the note's length is out of range.
bool buildNoteImage(const NoteRequest& request, std::vector<uint8_t>& image, std::string& error);

// A bright patch for singing: a saw with breath noise through a high-pass, quick attack,
// full sustain, dry.
std::vector<uint8_t> defaultSpeechPatch();
// Globals with a little reverb and the master filters open.
std::vector<uint8_t> defaultNoteGlobals();

}  // namespace tallisk
