// One channel strip: aux receive, DC blocker, compressor, bass boost, distortion and chorus
// in the patch's order, then the sends and the main mix.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/DcBlocker.h"
#include "dsp/Distortion.h"
#include "synth/Patch.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModDelay.h"

namespace tallisk {

// 0.6000000238418579: the largest gain into the mix and the send buses.
inline const float SEND_SCALE = std::bit_cast<float>(0x3F19999Au);

// Where each unit's block starts among the 29 channel parameters.
constexpr int CHANNEL_VOLUME = 0;
constexpr int CHANNEL_AUX_A_RECEIVE = 1;
constexpr int CHANNEL_AUX_B_RECEIVE = 2;
constexpr int CHANNEL_AUX_A_SEND = 3;
constexpr int CHANNEL_AUX_B_SEND = 4;
constexpr int CHANNEL_REVERB_SEND = 5;
constexpr int CHANNEL_DELAY_SEND = 6;
constexpr int CHANNEL_EFFECT_ORDER = 7;
constexpr int CHANNEL_BASS_BOOST = 8;
constexpr int CHANNEL_DISTORTION = 9;
constexpr int CHANNEL_CHORUS = 13;
constexpr int CHANNEL_COMPRESSOR = 20;
static_assert(CHANNEL_COMPRESSOR + COMPRESSOR_PARAM_COUNT == CHANNEL_PARAM_COUNT);

// The buffers a strip reads and adds into, all of one frame.
struct ChannelBuses {
    float* channelBuffer;  // stereo, processed in place
    float* mainMix;        // stereo
    float* reverbBus;      // mono
    float* delayBus;       // mono
    float* auxBusA;        // stereo
    float* auxBusB;        // stereo
};

class Channel {
public:
    // The chorus lines must be attached first.
    void init();
    // The 29 working parameters of this frame, after modulation.
    void setParams(const float* params);
    void process(const ChannelBuses& buses, int count);
    // True when the strip receives no aux bus and nothing stands between its two DC blockers
    // and the chorus: then the blockers may run apart from the strip, first.
    bool blockersFirst() const;
    bool receivesNoAux() const;
    // process, for a buffer that has been through both blockers already.
    void processAfterBlockers(const ChannelBuses& buses, int count);
    // process in two parts, for a strip that receives no aux bus: the effects on the
    // channel's own buffer, which may run beside other strips, then the sends.
    void processEffectsOnly(float* buffer, int count);
    // The sends and the main mix.
    void send(const ChannelBuses& buses, int count);

    float volume = 0;
    float reverbSend = 0;
    float delaySend = 0;
    float auxASend = 0;
    float auxBSend = 0;
    float auxAReceive = 0;
    float auxBReceive = 0;
    int32_t effectOrder = 0;
    DcBlocker dcIn;
    BassBoost bassBoost;
    Distortion distortion;
    DcBlocker dcOut;
    ModDelay chorus;
    Compressor compressor;

private:
    // Nothing between the two blockers changes the signal.
    bool onlyBlockersBeforeChorus() const;
    // From the first DC blocker to the chorus, in the patch's order.
    void processEffects(float* buffer, int count);
    // The blockers, the compressor and the bass boost in one pass, for a strip whose
    // distortion and chorus are off.
    void processInOnePass(float* buffer, int count);
};

}  // namespace tallisk
