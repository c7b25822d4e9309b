// Scheduling a frame's voices: the lanes, the per-voice outputs and the blockers run ahead.
#include "synth/VoiceRenderer.h"

#include <cstring>

#include "dsp/DcBlocker.h"

namespace tallisk {

void VoiceRenderer::beginFrame(Voice* voices, const VoiceAllocator& owners, Channel* channels, uint32_t candidates,
                               int n)
{
    renderLanes(voices, owners, n);
    runBlockersFirst(owners, channels, candidates, n);
}

void VoiceRenderer::renderLanes(Voice* voices, const VoiceAllocator& owners, int n)
{
    renderVoiceSet(voiceLanes, voices, owners, nullptr, 0, n);
}

void VoiceRenderer::renderVoiceSet(VoiceLanes& into, Voice* voices, const VoiceAllocator& owners,
                                   const int8_t* taken, int thread, int n)
{
    int ids[MAX_VOICES];
    uint32_t keys[MAX_VOICES];
    int count = 0;
    for (int v = 0; v < MAX_VOICES; ++v) {
        if (taken != nullptr && taken[v] != thread)
            continue;
        voiceMixed[v] = false;
        if (owners.voiceChannel[v] < 0 || !VoiceLanes::fits(voices[v]))
            continue;
        // Insertion by key: voices that share their modes share a batch.
        const uint32_t key = VoiceLanes::pathKey(voices[v]);
        int at = count++;
        for (; at > 0 && keys[at - 1] > key; --at) {
            ids[at] = ids[at - 1];
            keys[at] = keys[at - 1];
        }
        ids[at] = v;
        keys[at] = key;
    }
    Voice* lanes[MAX_VOICES];
    float* out[MAX_VOICES];
    for (int k = 0; k < count; ++k) {
        lanes[k] = &voices[ids[k]];
        out[k] = voiceMix[ids[k]];
        voiceMixed[ids[k]] = true;
    }
    if (count > 0)
        into.render(lanes, count, n, out);
}

void VoiceRenderer::addChannelVoices(int c, Voice* voices, const VoiceAllocator& owners, AuxBuses aux, int n,
                                     float* buffer)
{
    const VoiceBuffers buffers{voiceWork[0], voiceWork[1], buffer, aux.a, aux.b};
    for (int v = 0; v < MAX_VOICES; ++v) {
        if (owners.voiceChannel[v] != c)
            continue;
        if (!voiceMixed[v]) {
            voices[v].render(n, buffers);
            continue;
        }
        VoiceLanes::addInto(voiceMix[v], buffer, 2 * n);
    }
}

void VoiceRenderer::runBlockersFirst(const VoiceAllocator& owners, Channel* channels, uint32_t candidates, int n)
{
    DcBlocker* first[NUM_CHANNELS];
    DcBlocker* second[NUM_CHANNELS];
    float* buffers[NUM_CHANNELS];
    int count = 0;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        channelBlocked[c] = false;
        if ((candidates >> c & 1u) == 0 || !channels[c].blockersFirst())
            continue;
        // A voice that reads an aux bus waits for the strips that fill it: its channel renders
        // in the channel loop.
        bool mixed = true;
        for (int v = 0; v < MAX_VOICES; ++v)
            if (owners.voiceChannel[v] == c && !voiceMixed[v])
                mixed = false;
        if (!mixed)
            continue;
        float* buffer = blockerBuffers[c];
        std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
        for (int v = 0; v < MAX_VOICES; ++v)
            if (owners.voiceChannel[v] == c)
                VoiceLanes::addInto(voiceMix[v], buffer, 2 * n);
        channelBlocked[c] = true;
        first[count] = &channels[c].dcIn;
        second[count] = &channels[c].dcOut;
        buffers[count++] = buffer;
    }
    if (count > 0)
        DcBlocker::processStereoChains(first, second, buffers, count, n);
}

}  // namespace tallisk
