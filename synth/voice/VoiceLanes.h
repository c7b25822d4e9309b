// Up to eight voices rendered side by side, one voice per vector lane, with exactly the
// operations Voice::render applies to each of them.
#pragma once

#include <cstdint>

#include "dsp/LaneVector.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Voice.h"

namespace tallisk {

// The passes of each stage and the lanes they fill, counted only in a build with
// SONG_LANE_STATS (the lane-occupancy bench's): the normal build has no counter to pay for.
struct LaneOccupancy {
    enum Stage { TRISAW, PULSE, SINE, NOISE, FM, STATE_VARIABLE, LADDER, OUTPUT, STAGES };
    static constexpr const char* NAMES[STAGES] = {"trisaw",         "pulse",  "sine",  "noise", "fm",
                                                  "state-variable", "ladder", "output"};
    uint64_t passes[STAGES] = {};
    uint64_t lanes[STAGES] = {};
};

class VoiceLanes {
public:
    static constexpr int LANES = tallisk::LANES;
    static constexpr int MAX_BATCHES = 8;  // 64 voices

    // False for a voice whose oscillators read an aux bus: it must wait for the strips that
    // fill the bus.
    static bool fits(const Voice& voice);
    // Voices with equal keys take the same path through every stage, so sorting by it keeps
    // the lanes of a batch busy.
    static uint32_t pathKey(const Voice& voice);

    // Renders voices[0..count), count 1..LANES * MAX_BATCHES, each voice that fits, one frame of
    // n samples, LANES voices to a batch.
    // out[l] receives what Voice::render would add into the channel buffer for voice l
    // (interleaved stereo, bias included), to be added in voice order by the caller.
    void render(Voice* const* voices, int count, int n, float* const* out);

    // to[i] = from[i] + to[i], as a voice adds itself into the channel buffer.
    static void addInto(const float* from, float* to, int values);

#ifdef SONG_LANE_STATS
    // Every VoiceLanes' passes: the bench renders on one thread.
    static inline LaneOccupancy occupancy;
#endif

    // Sample j of lane l at [j * LANES + l].
    alignas(32) float work1[MAX_BATCHES][MAX_FRAME_LENGTH * LANES];
    alignas(32) float work2[MAX_BATCHES][MAX_FRAME_LENGTH * LANES];
    alignas(32) float scratch[MAX_FRAME_LENGTH];  // one lane copied out
};

}  // namespace tallisk
