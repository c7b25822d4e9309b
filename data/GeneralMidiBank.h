// The General MIDI bank built into the song compiler: the 128 melodic programs and the drum
// kit's groups, as the TOML texts of data/gm.
#pragma once

#include <string_view>

namespace tallisk {

std::string_view generalMidiBankText();
std::string_view generalMidiDrumText();

}  // namespace tallisk
