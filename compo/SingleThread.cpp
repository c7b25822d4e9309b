// The small program renders on one thread: the shared frame is never started, yet the
// synthesizer's code for it is linked. Nor does it carry the units' repair: a frame that is
// not finite still leaves as silence, and pack --compo refuses a song that makes one.
#include "synth/FrameWorkers.h"
#include "synth/NonFiniteRepair.h"

namespace tallisk {

bool FrameWorkers::run(Job, void*) { return true; }
void FrameWorkers::report(bool) {}
void repairNonFinite(SynthState&) {}

}  // namespace tallisk
