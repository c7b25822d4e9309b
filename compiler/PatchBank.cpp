// The patch bank's program map and the characters a speech text may hold.
#include "compiler/PatchBank.h"

#include <algorithm>

namespace tallisk {

std::vector<std::vector<uint8_t>> PatchBank::patchMap() const
{
    int count = 1;
    for (const BankPatch& p : patches)
        count = std::max(count, p.program + 1);
    std::vector<std::vector<uint8_t>> map(size_t(count), initPatch());
    for (const BankPatch& p : patches)
        map[size_t(p.program)] = p.bytes;
    return map;
}

bool isSpeechText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace tallisk
