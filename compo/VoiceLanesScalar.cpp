// The small program renders every voice on its own: no voice fits the lanes, so none of
// their code is linked, and Voice::render gives the lanes' samples.
#include "synth/voice/VoiceLanes.h"

namespace tallisk {

bool VoiceLanes::fits(const Voice&) { return false; }

uint32_t VoiceLanes::pathKey(const Voice&) { return 0; }

void VoiceLanes::render(Voice* const*, int, int, float* const*) {}

void VoiceLanes::addInto(const float* from, float* to, int values)
{
    for (int i = 0; i < values; ++i)
        to[i] = from[i] + to[i];
}

}  // namespace tallisk
