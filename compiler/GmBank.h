// The built-in General MIDI bank and drum kit, read from their embedded TOML once.
#pragma once

#include "compiler/PatchBank.h"

namespace tallisk {

const PatchBank& generalMidiBank();
const PatchBank& generalMidiDrumKit();

}  // namespace tallisk
