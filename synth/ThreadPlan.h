// Which thread takes each channel's voices and strip in a frame shared among threads.
#pragma once

#include <cstdint>

#include "synth/VoiceAllocator.h"

namespace tallisk {

// The record starts cleared by its owner; a channel keeps its thread from frame to frame
// until the loads drift apart.
struct ThreadPlan {
    static constexpr int MAX_THREADS = 8;

    // Each channel that owns voices onto one of `threads` threads, thread 0 the calling one,
    // and each voice onto its channel's thread.
    void assign(const VoiceAllocator& owners, int threads);
    bool voiceOn(int v, int thread) const { return voiceThread[v] == thread; }
    bool stripOn(int c, int thread) const { return stripThread[c] == thread; }
    bool apart(int c) const { return (apartStrips >> c & 1u) != 0; }
    bool owned(int c) const { return (ownedChannels >> c & 1u) != 0; }

    uint32_t stamp;          // the frame's, as the workers' counters hold it
    uint32_t ownedChannels;  // bit c: channel c owns a voice
    uint32_t apartStrips;    // bit c: channel c's strip runs on its own thread up to the sends
    int8_t stripThread[NUM_CHANNELS];
    int8_t voiceThread[MAX_VOICES];  // -1: a free voice
    int8_t masterThread;             // who runs the previous frame's master chain
    bool late;                       // the calling thread took over a worker's voices
};

}  // namespace tallisk
