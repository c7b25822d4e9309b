// The small program renders on one thread: the shared frame is never started, yet the
// synthesizer's code for it is linked.
#include "synth/FrameWorkers.h"

void FrameWorkers::run(Job, void*) {}
