// The balance of a shared frame's loads.
#include "synth/ThreadPlan.h"

#include <algorithm>

namespace tallisk {

void ThreadPlan::assign(const VoiceAllocator& owners, int threads)
{
    // Loads in voices: a strip costs about two, the master chain about three and the calling
    // thread's walk about three. The channels stay on their threads until the loads drift
    // apart: each move costs the channel's state a trip between caches.
    constexpr int STRIP_WEIGHT = 2, MASTER_WEIGHT = 3, CALLER_WEIGHT = 3, DRIFT = 6;
    int weight[NUM_CHANNELS] = {};
    for (int v = 0; v < MAX_VOICES; ++v)
        if (owners.voiceChannel[v] >= 0)
            ++weight[owners.voiceChannel[v]];
    for (int c = 0; c < NUM_CHANNELS; ++c)
        if (weight[c] > 0)
            weight[c] += STRIP_WEIGHT;
    int base[MAX_THREADS] = {};
    base[0] = CALLER_WEIGHT;
    masterThread = int8_t(threads - 1);
    base[threads - 1] += MASTER_WEIGHT;
    int load[MAX_THREADS];
    std::copy(base, base + threads, load);
    bool valid = true;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        valid = valid && stripThread[c] >= 0 && stripThread[c] < threads;
        if (valid)
            load[stripThread[c]] += weight[c];
    }
    const auto [least, most] = std::minmax_element(load, load + threads);
    if (!valid || *most - *least > DRIFT) {
        // The heaviest channel first onto the least loaded thread.
        std::copy(base, base + threads, load);
        bool placed[NUM_CHANNELS] = {};
        for (int k = 0; k < NUM_CHANNELS; ++k) {
            int c = -1;
            for (int i = 0; i < NUM_CHANNELS; ++i)
                if (!placed[i] && (c < 0 || weight[i] > weight[c]))
                    c = i;
            placed[c] = true;
            const int t = int(std::min_element(load, load + threads) - load);
            stripThread[c] = int8_t(t);
            load[t] += weight[c];
        }
    }
    for (int v = 0; v < MAX_VOICES; ++v)
        voiceThread[v] = owners.voiceChannel[v] < 0 ? int8_t(-1) : stripThread[owners.voiceChannel[v]];
}

}  // namespace tallisk
