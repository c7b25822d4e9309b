// Voice ownership and the stealing rules.
#include "synth/VoiceAllocator.h"

namespace tallisk {

void VoiceAllocator::init()
{
    noteCounter = 0;
    for (int v = 0; v < MAX_VOICES; ++v) {
        voiceChannel[v] = -1;
        voiceStamp[v] = 0;
        voiceNote[v] = 0;
        voiceGate[v] = 0;
    }
    for (int c = 0; c < NUM_CHANNELS; ++c)
        lastVoice[c] = 0;
}

int VoiceAllocator::choose(int channel, int limit) const
{
    int owned = 0;
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] == channel)
            ++owned;

    // Each search keeps the first voice with the strictly smallest stamp.
    auto oldest = [&](auto&& eligible) {
        int best = -1;
        uint32_t bestStamp = noteCounter;
        for (int v = 0; v < MAX_VOICES; ++v)
            if (eligible(v) && voiceStamp[v] < bestStamp) {
                best = v;
                bestStamp = voiceStamp[v];
            }
        return best;
    };
    if (owned < limit) {
        for (int v = 0; v < MAX_VOICES; ++v)
            if (voiceChannel[v] < 0)
                return v;
        int v = oldest([&](int i) { return voiceGate[i] == 0; });
        return v >= 0 ? v : oldest([](int) { return true; });
    }
    int v = oldest([&](int i) { return voiceChannel[i] == channel && voiceGate[i] == 0; });
    return v >= 0 ? v : oldest([&](int i) { return voiceChannel[i] == channel; });
}

void VoiceAllocator::take(int v, int channel)
{
    voiceChannel[v] = channel;
    lastVoice[channel] = v;
    voiceStamp[v] = noteCounter;
    ++noteCounter;
}

int VoiceAllocator::heldVoice(int channel, uint8_t note) const
{
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] == channel && voiceNote[v] == note && voiceGate[v])
            return v;
    return -1;
}

uint32_t VoiceAllocator::channelsOwningVoices() const
{
    static_assert(NUM_CHANNELS <= 32);
    uint32_t owned = 0;
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] >= 0)
            owned |= 1u << voiceChannel[v];
    return owned;
}

void VoiceAllocator::countVoices(int32_t counts[NUM_CHANNELS + 1]) const
{
    for (int c = 0; c <= NUM_CHANNELS; ++c)
        counts[c] = 0;
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] >= 0) {
            ++counts[voiceChannel[v]];
            ++counts[NUM_CHANNELS];
        }
}

}  // namespace tallisk
