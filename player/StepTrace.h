// Text form of a sequencer walk, one line per step: what `songtool trace` prints and
// what the sequencer's tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/Sequencer.h"

namespace tallisk {

// "tick=<currentTick> next=<frames> midi=<bytes in hex>"
std::string formatStep(const Sequencer& seq, uint32_t framesToNext);

// Every step of a song from its first event to the end; the last line has next=0.
std::vector<std::string> traceSong(const SongImage& song, uint32_t sampleRate);

}  // namespace tallisk
