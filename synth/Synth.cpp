// The instance's life cycle, the frame loop and the handlers of the MIDI messages.
#include "synth/Synth.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cstring>
#include <memory>

#include "synth/LevelMeter.h"
#include "synth/NonFiniteRepair.h"
#include "synth/PatchMap.h"

namespace tallisk {

static_assert(FrameWorkers::MAX_THREADS <= ThreadPlan::MAX_THREADS);

namespace {

// The synthesizer's own floating-point settings for the length of one call: round to
// nearest even, every exception masked, no flush-to-zero, status flags clear. The
// caller's settings come back on every way out.
class FloatEnvironment {
public:
    FloatEnvironment()
    {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~FloatEnvironment() { std::fesetenv(&saved_); }
    FloatEnvironment(const FloatEnvironment&) = delete;
    FloatEnvironment& operator=(const FloatEnvironment&) = delete;

private:
    std::fenv_t saved_;
};

typedef uint32_t Bits4 __attribute__((vector_size(16)));

// Whether two parameter blocks hold the same bits, four at a time, without a library call.
inline bool sameBits(const float* a, const float* b, int count)
{
    Bits4 differences = {};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Bits4 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        differences |= x ^ y;
    }
    uint32_t difference = differences[0] | differences[1] | differences[2] | differences[3];
    for (; i < count; ++i)
        difference |= std::bit_cast<uint32_t>(a[i]) ^ std::bit_cast<uint32_t>(b[i]);
    return difference == 0;
}

} // namespace

void Synth::init(const uint8_t* map, int32_t rate)
{
    // Samples handed out before a reset are the ones from before it.
    settle();
    // Value-initialised in place, the same as `state_ = {}`: the record is megabytes, and an
    // assignment makes some compilers build the empty one on the stack first.
    std::construct_at(&state_);
    state_.sampleRate = rate;
    setSampleRate(rate);
    SpeechSynth::setSampleRate(uint32_t(rate));
    state_.patchMap = map;
    state_.allocator.init();
    for (int v = 0; v < MAX_VOICES; ++v)
        state_.voices[v].init();
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        state_.controllers[c][7] = 127;
        state_.channels[c].chorus.attach(state_.chorusLines[c][0], state_.chorusLines[c][1], CHORUS_LINE_LENGTH - 1);
        state_.channels[c].init();
    }
    state_.reverb.init();
    state_.globalDelay.attach(state_.globalDelayLines[0], state_.globalDelayLines[1], GLOBAL_DELAY_LINE_LENGTH - 1);
    state_.globalDelay.reset();
    state_.speech.init();
    state_.globalCompressor.init();
    state_.masterDc.reset();
}

void Synth::setGlobals(const uint8_t* globals)
{
    settle();
    for (uint32_t i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        state_.globalValues[i] = float(globals[i]);
    state_.reverb.setParams(state_.globalValues + GLOBAL_REVERB);
    state_.globalDelay.setParams(state_.globalValues + GLOBAL_DELAY);
    state_.globalCompressor.setParams(state_.globalValues + GLOBAL_COMPRESSOR);
    state_.masterLowCut.coefficient = masterFilterCoefficient(state_.globalValues[GLOBAL_LOW_CUT]);
    state_.masterHighCut.coefficient = masterFilterCoefficient(state_.globalValues[GLOBAL_HIGH_CUT]);
}

void Synth::setSpeechTexts(const char* const* texts) { state_.speech.setTexts(texts); }

const uint8_t* Synth::patchOf(int channel) const
{
    if (state_.patchMap == nullptr)
        return nullptr;
    // A program past the table has no patch.
    const PatchMap map{state_.patchMap};
    const uint32_t program = state_.controllers[channel][0];
    if (program >= map.patchCount())
        return nullptr;
    return map.patch(program).bytes;
}

ModSources Synth::voiceSources(int v, int channel) const
{
    const Voice& voice = state_.voices[v];
    return ModSources{voice.velocity,           state_.controllers[channel], voice.envelopes[0].output,
                      voice.envelopes[1].output, voice.lfos[0].output,       voice.lfos[1].output,
                      voice.note};
}

void Synth::updateVoiceParams(int v)
{
    const int channel = state_.allocator.voiceChannel[v];
    const uint8_t* patch = patchOf(channel);
    buildWorkingParams(patch, 0, VOICE_PARAM_COUNT, voiceSources(v, channel), state_.voiceParams[v]);
    state_.voices[v].setParams(state_.voiceParams[v]);
}

void Synth::stepVoice(int v)
{
    if (state_.allocator.voiceChannel[v] < 0)
        return;
    if (patchOf(state_.allocator.voiceChannel[v]) == nullptr) {
        state_.allocator.freeVoice(v);
        return;
    }
    updateVoiceParams(v);
    state_.voices[v].tick();
    if (state_.voices[v].envelopes[0].state == ENV_OFF)
        state_.allocator.freeVoice(v);
}

void Synth::beginMix(int n)
{
    checkChannelRate();
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if (!state_.channelControls[c].setEarly)
            updateChannel(c);
        state_.channelControls[c].setEarly = false;
    }
    std::memset(state_.mixMain, 0, sizeof(float) * 2 * size_t(n));
    std::memset(state_.mixReverb, 0, sizeof(float) * size_t(n));
    std::memset(state_.mixDelay, 0, sizeof(float) * size_t(n));
    std::memset(state_.auxBusA, 0, sizeof(float) * 2 * size_t(n));
    std::memset(state_.auxBusB, 0, sizeof(float) * 2 * size_t(n));
}

void Synth::computeFrame()
{
    const int n = rateConstants.frameLength;
#ifndef SONG_SINGLE_THREAD  // a build for size renders on one thread and leaves the sharing out
    if (workers_ != nullptr && workers_->count() > 1 && channelTap_ == nullptr && levelTap_ == nullptr &&
        workers_->shareNext()) {
        if (state_.nonFinitePending)
            repairNonFinite(state_);
        computeFrameShared();
        return;
    }
#endif
    // The frame after shared ones: the master chain keeps its order.
    settle();
    if (state_.nonFinitePending)
        repairNonFinite(state_);
    state_.mixMain = state_.mainMix;
    state_.mixReverb = state_.reverbBus;
    state_.mixDelay = state_.delayBus;
    // Voices read their own envelopes and LFOs of the previous frame, then step.
    for (int v = 0; v < MAX_VOICES; ++v)
        stepVoice(v);
    state_.speech.tick();
    beginMix(n);
    renderChannels(n);
    runMasterChain(n);
}

void Synth::checkChannelRate()
{
    if (std::bit_cast<uint32_t>(state_.channelRateScale) != std::bit_cast<uint32_t>(rateConstants.rateScale)) {
        state_.channelRateScale = rateConstants.rateScale;
        for (ChannelControl& control : state_.channelControls)
            control.paramsSet = false;
    }
}

void Synth::updateChannel(int c)
{
    // Channels read this frame's outputs of their last voice. A strip already set from the
    // same values bit for bit is not set again: that would write the same fields.
    const uint8_t* patch = patchOf(c);
    float fresh[CHANNEL_PARAM_COUNT];
    if (patch == nullptr) {
        // No patch for the program: the strip stays silent.
        std::memset(fresh, 0, sizeof fresh);
    } else {
        buildWorkingParams(patch, FIRST_CHANNEL_PARAM, CHANNEL_PARAM_COUNT,
                           voiceSources(state_.allocator.lastVoice[c], c), fresh);
    }
    ChannelControl& control = state_.channelControls[c];
    if (control.paramsSet && sameBits(fresh, control.params, CHANNEL_PARAM_COUNT))
        return;
    std::memcpy(control.params, fresh, sizeof fresh);
    state_.channels[c].setParams(control.params);
    control.paramsSet = true;
}

void Synth::renderChannels(int n)
{
    const uint32_t owned = state_.allocator.channelsOwningVoices();
    // The tap sees the channels' voices in channel order, and speech reshapes its channel's
    // sum before the strip: neither runs its blockers ahead.
    const uint32_t blockable = channelTap_ != nullptr ? 0u : owned & ~(1u << SPEECH_CHANNEL);
    state_.voiceRenderer.beginFrame(state_.voices, state_.allocator, state_.channels, blockable, n);
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if ((owned >> c & 1u) == 0) {
            // The strip does not run: its effect states stand still until the channel sounds again.
            state_.channelControls[c].levels[0] = 0.0f;
            state_.channelControls[c].levels[1] = 0.0f;
            continue;
        }
        if (!state_.voiceRenderer.channelBlocked[c]) {
            renderChannel(c, state_.channelBuffer, n);
            continue;
        }
        float* buffer = state_.voiceRenderer.blockerBuffers[c];
        state_.channels[c].processAfterBlockers(busesOf(buffer), n);
        if (levelTap_ != nullptr)
            levelTap_(tapContext_, c, buffer, n);
        if (!state_.metersOff)
            measureLevels(buffer, n, state_.meterMode, state_.channelControls[c].levels);
    }
}

void Synth::renderChannel(int c, float* buffer, int n)
{
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
    state_.voiceRenderer.addChannelVoices(c, state_.voices, state_.allocator,
                                          AuxBuses{state_.auxBusA, state_.auxBusB}, n, buffer);
    if (c == SPEECH_CHANNEL)
        state_.speech.render(buffer, n);
    if (channelTap_ != nullptr)
        channelTap_(tapContext_, c, buffer, n);
    state_.channels[c].process(busesOf(buffer), n);
    if (levelTap_ != nullptr)
        levelTap_(tapContext_, c, buffer, n);
    if (!state_.metersOff)
        measureLevels(buffer, n, state_.meterMode, state_.channelControls[c].levels);
}

// What crosses between the parts of a frame: a voice's step and its render in the lanes
// touch only the voice; the strips' parameters read the stepped voices; a voice that reads
// an aux bus needs every earlier strip's sends, as does a strip that receives an aux bus;
// every strip adds into the shared buses, whose sums round in channel order; the master
// chain reads only the finished main, reverb and delay buses, and nothing of the frame reads
// what it writes. The next frame's voices depend on the MIDI that comes before it, which the
// host sends by counting samples, not by reading them. So each thread steps and renders its
// own voices (voice v on its channel's thread) and sets the strips whose last voice it
// stepped, the calling thread sets the rest, each strip set on its channel's thread that
// neither receives a bus nor owns a voice that reads one runs up to its sends there, straight
// after the voices, and the calling thread walks the channels in order, adding each finished
// strip's sends and rendering the other channels itself; meanwhile one worker
// runs the previous frame's master chain. A channel's voices and strip share a thread: a
// voice's output read on another core costs more than rendering it.
void Synth::computeFrameShared()
{
    FrameWorkers& w = *workers_;
    state_.plan.stamp = ++w.frameStamp;
    checkChannelRate();
    state_.sharedSet ^= 1;
    state_.mixMain = state_.sharedMain[state_.sharedSet];
    state_.mixReverb = state_.sharedReverb[state_.sharedSet];
    state_.mixDelay = state_.sharedDelay[state_.sharedSet];
    state_.masterWaiting = state_.masterPending;
    state_.plan.assign(state_.allocator, w.count());
    w.voicesDone.value.store(0, std::memory_order_relaxed);
    state_.plan.late = false;
    const bool keptUp = w.run(&Synth::shareFrame, this);
    w.report(keptUp && !state_.plan.late);
    // The previous frame's master chain ran in the run: its samples go out.
    for (int i = 0; i < state_.pieceCount; ++i)
        copyOut(state_.pieces[i]);
    state_.pieceCount = 0;
    state_.masterPending = true;
}

void Synth::runSharedMaster(int set, int n)
{
    std::memcpy(state_.mainMix, state_.sharedMain[set], sizeof(float) * 2 * size_t(n));
    std::memcpy(state_.reverbBus, state_.sharedReverb[set], sizeof(float) * size_t(n));
    std::memcpy(state_.delayBus, state_.sharedDelay[set], sizeof(float) * size_t(n));
    runMasterChain(n);
}

void Synth::runStripApart(int c, int n)
{
    float* buffer = state_.voiceRenderer.blockerBuffers[c];
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
    // Other threads may still be stepping, and freeing, their voices: only the voices of this
    // strip's thread, which holds all of the channel's, are read.
    const int t = state_.plan.stripThread[c];
    for (int v = 0; v < MAX_VOICES; ++v)
        if (state_.plan.voiceOn(v, t) && state_.allocator.voiceChannel[v] == c)
            VoiceLanes::addInto(state_.voiceRenderer.voiceMix[v], buffer, 2 * n);
    if (c == SPEECH_CHANNEL)
        state_.speech.render(buffer, n);
    state_.channels[c].processEffectsOnly(buffer, n);
    if (!state_.metersOff)
        measureLevels(buffer, n, state_.meterMode, state_.channelControls[c].levels);
}

void Synth::runVoiceShare(int t, int n)
{
    for (int v = 0; v < MAX_VOICES; ++v)
        if (state_.plan.voiceOn(v, t))
            stepVoice(v);
    if (state_.plan.stripOn(SPEECH_CHANNEL, t))
        state_.speech.tick();
    // The strips of this thread whose last voice has stepped here, or stands still, set here:
    // their state then stays in this thread's cache.
    uint32_t early = 0;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const int last = state_.allocator.lastVoice[c];
        if (state_.plan.stripOn(c, t) && (state_.plan.voiceOn(last, t) || state_.plan.voiceThread[last] < 0)) {
            updateChannel(c);
            state_.channelControls[c].setEarly = true;
            if (state_.channels[c].receivesNoAux())
                early |= 1u << c;
        }
    }
    state_.voiceRenderer.renderVoiceSet(workers_->lanes(t), state_.voices, state_.allocator,
                                        state_.plan.voiceThread, t, n);
    // A strip set here whose voices all rendered in the lanes runs apart: it needs nothing
    // from another thread until its sends.
    uint32_t owned = 0, unmixed = 0;
    for (int v = 0; v < MAX_VOICES; ++v) {
        if (!state_.plan.voiceOn(v, t))
            continue;
        const int c = state_.allocator.voiceChannel[v];
        if (c < 0)
            continue;
        owned |= 1u << c;
        if (!state_.voiceRenderer.voiceMixed[v])
            unmixed |= 1u << c;
    }
    state_.apartStrips[t].channels = early & owned & ~unmixed;
}

void Synth::runStripShare(int t, int n)
{
    for (uint32_t strips = state_.apartStrips[t].channels; strips != 0; strips &= strips - 1) {
        const int c = std::countr_zero(strips);
        runStripApart(c, n);
        workers_->channelDone[c].set(state_.plan.stamp);
    }
}

void Synth::shareFrame(void* context, int index)
{
    Synth& s = *static_cast<Synth*>(context);
    SynthState& state = s.state_;
    FrameWorkers& w = *s.workers_;
    const int n = rateConstants.frameLength;
    const int threads = w.count();
    const uint32_t stamp = state.plan.stamp;
    const int previousSet = state.sharedSet ^ 1;
    if (index != 0) {
        // Too late for its voices, it leaves its strips to the calling thread too.
        if (w.voiceShare[index].claim(stamp)) {
            s.runVoiceShare(index, n);
            w.voicesDone.add(1);
            if (state.masterWaiting && index == state.plan.masterThread && w.masterShare.claim(stamp))
                s.runSharedMaster(previousSet, n);
            if (w.stripShare[index].claim(stamp))
                s.runStripShare(index, n);
        } else if (state.masterWaiting && index == state.plan.masterThread && w.masterShare.claim(stamp)) {
            s.runSharedMaster(previousSet, n);
        }
        return;
    }

    s.runVoiceShare(0, n);
    for (int t = 1; t < threads; ++t)
        if (w.voiceShare[t].claim(stamp)) {
            state.plan.late = true;
            s.runVoiceShare(t, n);
            w.voicesDone.add(1);
        }
    // The calling thread's own strips first: the others' run meanwhile.
    s.runStripShare(0, n);
    w.voicesDone.await([threads](uint32_t v) { return v == uint32_t(threads - 1); });
    s.beginMix(n);
    state.plan.ownedChannels = state.allocator.channelsOwningVoices();
    state.plan.apartStrips = 0;
    for (int t = 0; t < threads; ++t)
        state.plan.apartStrips |= state.apartStrips[t].channels;

    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if (!state.plan.owned(c)) {
            state.channelControls[c].levels[0] = 0.0f;
            state.channelControls[c].levels[1] = 0.0f;
            continue;
        }
        if (!state.plan.apart(c)) {
            s.renderChannel(c, state.channelBuffer, n);
            continue;
        }
        const int t = state.plan.stripThread[c];
        if (t != 0 && w.stripShare[t].claim(stamp))
            s.runStripShare(t, n);
        else
            w.channelDone[c].await([stamp](uint32_t v) { return v == stamp; });
        state.channels[c].send(s.busesOf(state.voiceRenderer.blockerBuffers[c]), n);
    }
    // A worker the system paused has not taken the master chain: it runs here.
    if (state.masterWaiting && w.masterShare.claim(stamp))
        s.runSharedMaster(previousSet, n);
}

void Synth::runMasterChain(int n)
{
    state_.reverb.process(state_.reverbBus, state_.mainMix, n);
    state_.globalDelay.processSend(state_.delayBus, state_.mainMix, n);
    processMasterBus(state_.masterDc, state_.masterLowCut, state_.masterHighCut, state_.globalCompressor,
                     state_.mainMix, n);
    if (!allFinite(state_.mainMix, 2 * size_t(n))) {
        std::memset(state_.mainMix, 0, sizeof(float) * 2 * size_t(n));
        state_.nonFinitePending = true;
        ++nonFiniteFrames_;
    }
    if (levelTap_ != nullptr)
        levelTap_(tapContext_, MASTER_TAP, state_.mainMix, n);
    if (!state_.metersOff)
        measureLevels(state_.mainMix, n, state_.meterMode, state_.mainLevels);
}

void Synth::copyOut(const SynthState::OutputPiece& p) const
{
    const float* from = state_.mainMix + 2 * p.from;
    if (p.outRight != nullptr) {
        for (int32_t i = 0; i < p.count; ++i) {
            p.out[i] = p.add ? p.out[i] + from[2 * i] : from[2 * i];
            p.outRight[i] = p.add ? p.outRight[i] + from[2 * i + 1] : from[2 * i + 1];
        }
    } else {
        for (int32_t i = 0; i < 2 * p.count; ++i)
            p.out[i] = p.add ? p.out[i] + from[i] : from[i];
    }
}

void Synth::render(float* out, int32_t count, float* outRight, int32_t add)
{
    renderDeferred(out, count, outRight, add);
    settle();
}

void Synth::renderDeferred(float* out, int32_t count, float* outRight, int32_t add)
{
    FloatEnvironment environment;
    const int32_t frameLength = rateConstants.frameLength;
    while (count > 0) {
        if (state_.frameRemaining == 0) {
            computeFrame();
            state_.frameRemaining = frameLength;
        }
        const int32_t k = count < state_.frameRemaining ? count : state_.frameRemaining;
        const SynthState::OutputPiece piece{out, outRight, frameLength - state_.frameRemaining, k, add};
        count -= k;
        state_.frameRemaining -= k;
        if (state_.masterPending && state_.pieceCount == SynthState::MAX_PIECES)
            settle();
        if (state_.masterPending)
            state_.pieces[state_.pieceCount++] = piece;
        else
            copyOut(piece);
        out += outRight != nullptr ? k : 2 * k;
        if (outRight != nullptr)
            outRight += k;
    }
}

void Synth::settle()
{
    if (!state_.masterPending)
        return;
    FloatEnvironment environment;
    runSharedMaster(state_.sharedSet, rateConstants.frameLength);
    state_.masterPending = false;
    for (int i = 0; i < state_.pieceCount; ++i)
        copyOut(state_.pieces[i]);
    state_.pieceCount = 0;
}

void Synth::processMidi(const uint8_t* buffer)
{
    FloatEnvironment environment;
    MidiMessage message;
    // A reset clears runningStatus in place, so the rest of the buffer reads without it.
    for (const uint8_t* p = buffer; (p = readMidiMessage(p, state_.runningStatus, message)) != nullptr;)
        handleMessage(message);
}

void Synth::handleMessage(const MidiMessage& m)
{
    switch (m.kind) {
    case MidiKind::NoteOff:
        noteOff(m.channel, m.data[0]);
        break;
    case MidiKind::NoteOn:
        noteOn(m.channel, m.data[0], m.data[1]);
        break;
    case MidiKind::ControlChange:
        controlChange(m.channel, m.data[0], m.data[1]);
        break;
    case MidiKind::ProgramChange:
        programChange(m.channel, m.data[0]);
        break;
    case MidiKind::System:
        if (m.status == MIDI_RESET)
            init(state_.patchMap, state_.sampleRate);
        break;
    case MidiKind::KeyPressure:
    case MidiKind::ChannelPressure:
    case MidiKind::PitchBend:  // no pitch bend in this synthesizer
        break;
    }
}

void Synth::noteOff(int channel, uint8_t note)
{
    if (channel == SPEECH_CHANNEL)
        state_.speech.noteOff();
    const int v = state_.allocator.heldVoice(channel, note);
    if (v >= 0) {
        state_.allocator.releaseVoice(v, state_.voices[v]);
    }
}

void Synth::noteOn(int channel, uint8_t note, uint8_t velocity)
{
    if (velocity == 0) {
        noteOff(channel, note);
        return;
    }
    if (channel == SPEECH_CHANNEL)
        state_.speech.noteOn();
    const uint8_t* patch = patchOf(channel);
    if (patch == nullptr)
        return;
    // With polyphony 0 the channel owns nothing to take over: the note is dropped.
    const int v = state_.allocator.choose(channel, patch[POLYPHONY_INDEX]);
    if (v < 0)
        return;
    state_.allocator.take(v, channel);
    // The note and velocity sources still hold the voice's previous note here.
    updateVoiceParams(v);
    state_.allocator.startVoice(v, state_.voices[v], note, velocity);
}

void Synth::controlChange(int channel, uint8_t number, uint8_t value)
{
    if (number >= 1 && number <= 7) {
        state_.controllers[channel][number] = value;
        if (channel == SPEECH_CHANNEL)
            state_.speech.controller(number, value);
    } else if (number == 120) {
        // All sound off: silent from the next frame, without a release.
        for (int v = 0; v < MAX_VOICES; ++v)
            if (state_.allocator.voiceChannel[v] == channel) {
                state_.voices[v].init();
                state_.allocator.freeVoice(v);
            }
    } else if (number >= 123 && number <= 127) {
        if (channel == SPEECH_CHANNEL)
            state_.speech.noteOff();
        for (int v = 0; v < MAX_VOICES; ++v)
            if (state_.allocator.voiceChannel[v] == channel) {
                state_.allocator.releaseVoice(v, state_.voices[v]);
            }
    }
}

void Synth::programChange(int channel, uint8_t program)
{
    program &= 0x7F;
    if (program != state_.controllers[channel][0]) {
        state_.controllers[channel][0] = program;
        // Freed, not released: the notes stop at the next frame.
        for (int v = 0; v < MAX_VOICES; ++v)
            if (state_.allocator.voiceChannel[v] == channel)
                state_.allocator.freeVoice(v);
    }
    for (int k = 1; k <= 6; ++k)
        state_.controllers[channel][k] = 0;
}

void Synth::getChannelLevels(int32_t channel, float* left, float* right) const
{
    *left = state_.channelControls[channel].levels[0];
    *right = state_.channelControls[channel].levels[1];
}

void Synth::getMainLevels(float* left, float* right) const
{
    *left = state_.mainLevels[0];
    *right = state_.mainLevels[1];
}

void Synth::getVoiceCounts(int32_t counts[NUM_CHANNELS + 1]) const
{
    state_.allocator.countVoices(counts);
}

void Synth::getPrograms(int32_t programs[NUM_CHANNELS]) const
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
        programs[c] = state_.controllers[c][0];
}

}  // namespace tallisk
