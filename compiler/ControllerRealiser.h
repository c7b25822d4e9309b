// A General MIDI file turned into the synthesizer's own events: programs become the image's
// programs, the drums of channel 10 spread over free channels, the sustain pedal becomes note
// lengths, and volume, expression, pan, modulation, bend range and the reverb and chorus sends
// become values on controller streams 1 to 7 that the image's patches route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"

namespace tallisk {

struct RealisedSong {
    MidiFile midi;  // the tempo track, then one track per channel played
    PatchBank bank;  // the image's programs and the globals
    std::vector<std::string> warnings;  // one per kind of thing that cannot be carried
    std::vector<std::string> map;       // the channel and program map
};

// Per track and event of a file moved onto another grid, the tick the user's file gave it.
using FileTicks = std::vector<std::vector<uint32_t>>;

// `user` (may be null) overrides programs of `melodic`; `drums` holds one patch per drum
// group. Channel 16 sings only with speech texts (`singing`); without them its notes move to
// a free channel. Warnings and errors name `fileTicks` when given. False, with `error` naming
// the place, when the song needs more programs than an image holds.
bool realiseGeneralMidi(const MidiFile& midi, const std::string& midiName, const PatchBank* user,
                        const std::string& userName, const PatchBank& melodic, const PatchBank& drums, bool singing,
                        const FileTicks* fileTicks, RealisedSong& song, std::string& error);

}  // namespace tallisk
