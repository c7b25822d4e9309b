// The embedded texts are checked by the build's tests; a fault in them is a fault of the program.
#include "compiler/GmBank.h"

#include <stdexcept>

#include "data/GeneralMidiBank.h"

namespace tallisk {

namespace {

PatchBank readBuiltIn(std::string_view text, const char* name)
{
    PatchBank bank;
    std::string error;
    if (!readPatchBank(text, name, bank, error))
        throw std::logic_error("the built-in bank does not read: " + error);
    return bank;
}

} // namespace

const PatchBank& generalMidiBank()
{
    static const PatchBank bank = readBuiltIn(generalMidiBankText(), "GeneralMidi.toml");
    return bank;
}

const PatchBank& generalMidiDrumKit()
{
    static const PatchBank bank = readBuiltIn(generalMidiDrumText(), "DrumKit.toml");
    return bank;
}

}  // namespace tallisk
