// Which channel owns each of the voices, and which voice a new note takes.
#pragma once

#include <cstdint>

#include "synth/voice/Voice.h"

namespace tallisk {

constexpr int MAX_VOICES = 64;
constexpr int NUM_CHANNELS = 16;

// The record starts cleared by its owner.
class VoiceAllocator {
public:
    // Every voice free, no note counted yet.
    void init();
    // The voice a note on `channel` takes when the channel may own `limit` voices: a free one,
    // else the oldest released, else the oldest; at the limit only the channel's own. -1 when
    // there is none, as at a limit of 0, where the channel owns nothing to take over.
    int choose(int channel, int limit) const;
    // Voice v becomes the channel's newest.
    void take(int v, int channel);
    void freeVoice(int v) { voiceChannel[v] = -1; }
    // Voice v's noteOn and noteOff: the copies of its note and gate are taken from the voice
    // after each, so they cannot drift from it.
    void startVoice(int v, Voice& voice, int32_t note, int32_t velocity)
    {
        voice.noteOn(note, velocity);
        voiceNote[v] = voice.note;
        voiceGate[v] = uint8_t(voice.gate);
    }
    void releaseVoice(int v, Voice& voice)
    {
        voice.noteOff();
        voiceGate[v] = uint8_t(voice.gate);
    }
    // The lowest voice of `channel` that holds `note` with its gate open, or -1.
    int heldVoice(int channel, uint8_t note) const;
    // Bit c set: channel c owns a voice.
    uint32_t channelsOwningVoices() const;
    // counts[c] for each channel, counts[NUM_CHANNELS] the voices in use.
    void countVoices(int32_t counts[NUM_CHANNELS + 1]) const;

    uint32_t noteCounter;              // allocations so far
    int32_t voiceChannel[MAX_VOICES];  // owning channel, -1 when free
    uint32_t voiceStamp[MAX_VOICES];   // noteCounter when the voice was taken
    int32_t lastVoice[NUM_CHANNELS];   // the channel's newest voice, kept when it is freed

private:
    // Each voice's note and gate as its noteOn and noteOff left them: the choice of a voice
    // reads these instead of the voices, whose records other threads may be writing.
    int32_t voiceNote[MAX_VOICES];
    uint8_t voiceGate[MAX_VOICES];
};

}  // namespace tallisk
