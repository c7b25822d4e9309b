// The order in which a frame's voices render: the voices that fit the lanes first, in batches
// of voices with the same modes, then each channel's voices added in voice order; the strips
// that begin with their two DC blockers alone get their voices summed and those blockers run
// before the channel loop.
#pragma once

#include <cstdint>

#include "synth/Channel.h"
#include "synth/VoiceAllocator.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Voice.h"
#include "synth/voice/VoiceLanes.h"

namespace tallisk {

// The two aux buses the voices' oscillators may read, interleaved stereo.
struct AuxBuses {
    float* a;
    float* b;
};

// The record starts cleared by its owner.
class VoiceRenderer {
public:
    // The frame's voices that fit the lanes, into voiceMix; then, for each channel of
    // `candidates` (bit c for channel c) whose strip begins with its DC blockers alone and whose
    // voices are all in voiceMix, the voices' sum into blockerBuffers with those blockers run.
    void beginFrame(Voice* voices, const VoiceAllocator& owners, Channel* channels, uint32_t candidates, int count);
    // For threads that share the voices: of the voices whose `taken` entry is `thread`, those
    // that fit the lanes, into voiceMix with the given lanes (all voices when `taken` is null).
    // The batches differ from a render of all voices at once, the samples do not: each lane
    // keeps only its own voice's results.
    void renderVoiceSet(VoiceLanes& into, Voice* voices, const VoiceAllocator& owners, const int8_t* taken,
                        int thread, int count);
    // The channel's voices, in voice order, added into `buffer`.
    void addChannelVoices(int channel, Voice* voices, const VoiceAllocator& owners, AuxBuses aux, int count,
                          float* buffer);

    float voiceWork[2][MAX_FRAME_LENGTH];
    // This frame's output of each voice rendered in lanes, added in voice order by its channel.
    float voiceMix[MAX_VOICES][2 * MAX_FRAME_LENGTH];
    bool voiceMixed[MAX_VOICES];
    VoiceLanes voiceLanes;
    // This frame's buffers of the channels whose DC blockers ran before the channel loop.
    float blockerBuffers[NUM_CHANNELS][MAX_FRAME_LENGTH * 2];
    bool channelBlocked[NUM_CHANNELS];

private:
    void renderLanes(Voice* voices, const VoiceAllocator& owners, int count);
    void runBlockersFirst(const VoiceAllocator& owners, Channel* channels, uint32_t candidates, int count);
};

}  // namespace tallisk
