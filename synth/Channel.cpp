// Gains of exactly zero skip their loops, tested on the bit pattern as the mix expects.
#include "synth/Channel.h"

#include <cmath>
#include <cstring>

#include "dsp/LaneVector.h"
#include "synth/effects/CompressorPass.h"

namespace tallisk {

namespace {

inline bool isZero(float gain) { return std::bit_cast<uint32_t>(gain) == 0; }

// Four floats at a time; each lane does the scalar formula, with its one rounding per step.
inline Float4 load4(const float* p) { return load<Float4>(p); }

// out[i] += in[i] * gain over `values` floats; the two buffers are distinct.
inline void addScaled(const float* in, float* out, int values, float gain)
{
    int i = 0;
    for (; i + 4 <= values; i += 4)
        store(out + i, load4(out + i) + load4(in + i) * gain);
    for (; i < values; ++i)
        out[i] = out[i] + in[i] * gain;
}

// Mono bus += (left + right) * gain.
inline void addSum(const float* stereo, float* bus, int count, float gain)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 a = load4(stereo + 2 * i);
        const Float4 b = load4(stereo + 2 * i + 4);
        const Float4 left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Float4 right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        store(bus + i, load4(bus + i) + (left + right) * gain);
    }
    for (; i < count; ++i)
        bus[i] = bus[i] + (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

} // namespace

void Channel::init()
{
    volume = reverbSend = delaySend = 0.0f;
    auxASend = auxBSend = auxAReceive = auxBReceive = 0.0f;
    effectOrder = 0;
    dcIn.reset();
    dcOut.reset();
    bassBoost.init();
    distortion.init();
    compressor.init();
    chorus.reset();
}

void Channel::setParams(const float* p)
{
    auxAReceive = p[CHANNEL_AUX_A_RECEIVE] * 0.0078125f;
    auxBReceive = p[CHANNEL_AUX_B_RECEIVE] * 0.0078125f;
    auxASend = p[CHANNEL_AUX_A_SEND] * 0.0078125f * SEND_SCALE;
    auxBSend = p[CHANNEL_AUX_B_SEND] * 0.0078125f * SEND_SCALE;
    volume = p[CHANNEL_VOLUME] * 0.0078125f * SEND_SCALE;
    // The reverb and delay sends follow the channel volume.
    reverbSend = p[CHANNEL_REVERB_SEND] * 0.0078125f * SEND_SCALE * volume;
    delaySend = p[CHANNEL_DELAY_SEND] * 0.0078125f * SEND_SCALE * volume;
    effectOrder = int32_t(std::lrint(p[CHANNEL_EFFECT_ORDER]));
    distortion.setParams(p + CHANNEL_DISTORTION);
    chorus.setParams(p + CHANNEL_CHORUS);
    compressor.setParams(p + CHANNEL_COMPRESSOR);
    bassBoost.setParams(p + CHANNEL_BASS_BOOST);
}

void Channel::processEffects(float* buffer, int n)
{
    compressor.process(buffer, n, dcIn);
    bassBoost.process(buffer, n);
    if (effectOrder == 0) {
        distortion.processStereo(buffer, buffer, n);
        dcOut.processStereo(buffer, buffer, n);
        chorus.processInsert(buffer, n);
    } else {
        chorus.processInsert(buffer, n);
        distortion.processStereo(buffer, buffer, n);
        dcOut.processStereo(buffer, buffer, n);
    }
}

bool Channel::onlyBlockersBeforeChorus() const
{
    return effectOrder == 0 && (compressor.mode & Compressor::MODE_OFF) && bassBoost.enabled == 0 &&
           (distortion.mode & 15) == DIST_OFF;
}

bool Channel::receivesNoAux() const { return isZero(auxAReceive) && isZero(auxBReceive); }

bool Channel::blockersFirst() const { return receivesNoAux() && onlyBlockersBeforeChorus(); }

void Channel::process(const ChannelBuses& b, int n)
{
    float* buffer = b.channelBuffer;
    if (!isZero(auxAReceive))
        addScaled(b.auxBusA, buffer, 2 * n, auxAReceive);
    if (!isZero(auxBReceive))
        addScaled(b.auxBusB, buffer, 2 * n, auxBReceive);
    processEffectsOnly(buffer, n);
    send(b, n);
}

void Channel::processInOnePass(float* buffer, int n)
{
    DcBlocker::Stage in(dcIn);
    if (bassBoost.enabled != 0) {
        Then<BassBoost::Stage, DcBlocker::Stage> after{BassBoost::Stage(bassBoost), DcBlocker::Stage(dcOut)};
        compressInPass(compressor, buffer, n, in, after);
    } else {
        DcBlocker::Stage after(dcOut);
        compressInPass(compressor, buffer, n, in, after);
    }
}

void Channel::processEffectsOnly(float* buffer, int n)
{
    if (onlyBlockersBeforeChorus()) {
        // One pass runs both blockers and the chorus after them.
        chorus.processInsert(buffer, n, dcIn, dcOut);
    } else if ((distortion.mode & 15) == DIST_OFF && chorus.bypassed()) {
        // With the distortion off the order does not matter.
        processInOnePass(buffer, n);
    } else {
        processEffects(buffer, n);
    }
}

void Channel::processAfterBlockers(const ChannelBuses& b, int n)
{
    chorus.processInsert(b.channelBuffer, n);
    send(b, n);
}

void Channel::send(const ChannelBuses& b, int n)
{
    const float* buffer = b.channelBuffer;
    if (!isZero(reverbSend))
        addSum(buffer, b.reverbBus, n, reverbSend);
    if (!isZero(delaySend))
        addSum(buffer, b.delayBus, n, delaySend);
    if (!isZero(auxASend))
        addScaled(buffer, b.auxBusA, 2 * n, auxASend);
    if (!isZero(auxBSend))
        addScaled(buffer, b.auxBusB, 2 * n, auxBSend);
    addScaled(buffer, b.mainMix, 2 * n, volume);
}

}  // namespace tallisk
