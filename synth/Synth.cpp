// The instance's life cycle, the frame loop and the handlers of the MIDI messages.
#include "synth/Synth.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cstring>

#include "synth/LevelMeter.h"
#include "synth/NonFiniteRepair.h"
#include "synth/PatchMap.h"

namespace tallisk {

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
    // The taps belong to the host, not to the song's state.
    const ChannelTap keptChannelTap = channelTap, keptLevelTap = levelTap;
    void* const keptContext = channelTapContext;
    FrameWorkers* const keptWorkers = workers;
    const uint64_t keptNonFinite = nonFiniteFrames;
    std::memset(static_cast<void*>(this), 0, sizeof(Synth));
    nonFiniteFrames = keptNonFinite;
    channelTap = keptChannelTap;
    levelTap = keptLevelTap;
    channelTapContext = keptContext;
    workers = keptWorkers;
    sampleRate = rate;
    setSampleRate(rate);
    SpeechSynth::setSampleRate(uint32_t(rate));
    patchMap = map;
    allocator.init();
    for (int v = 0; v < MAX_VOICES; ++v)
        voices[v].init();
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        controllers[c][7] = 127;
        channels[c].chorus.attach(chorusLines[c][0], chorusLines[c][1], CHORUS_LINE_LENGTH - 1);
        channels[c].init();
    }
    reverb.init();
    globalDelay.attach(globalDelayLines[0], globalDelayLines[1], GLOBAL_DELAY_LINE_LENGTH - 1);
    globalDelay.reset();
    speech.init();
    globalCompressor.init();
    masterDc.reset();
}

void Synth::setGlobals(const uint8_t* globals)
{
    settle();
    for (uint32_t i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        globalValues[i] = float(globals[i]);
    reverb.setParams(globalValues + GLOBAL_REVERB);
    globalDelay.setParams(globalValues + GLOBAL_DELAY);
    globalCompressor.setParams(globalValues + GLOBAL_COMPRESSOR);
    masterLowCut.coefficient = masterFilterCoefficient(globalValues[GLOBAL_LOW_CUT]);
    masterHighCut.coefficient = masterFilterCoefficient(globalValues[GLOBAL_HIGH_CUT]);
}

void Synth::setSpeechTexts(const char* const* texts) { speech.setTexts(texts); }

const uint8_t* Synth::patchOf(int channel) const
{
    if (patchMap == nullptr)
        return nullptr;
    // A program past the table has no patch.
    const PatchMap map{patchMap};
    const uint32_t program = controllers[channel][0];
    if (program >= map.patchCount())
        return nullptr;
    return map.patch(program).bytes;
}

ModSources Synth::voiceSources(int v, int channel) const
{
    const Voice& voice = voices[v];
    return ModSources{voice.velocity,           controllers[channel],    voice.envelopes[0].output,
                      voice.envelopes[1].output, voice.lfos[0].output,    voice.lfos[1].output,
                      voice.note};
}

void Synth::updateVoiceParams(int v)
{
    const int channel = allocator.voiceChannel[v];
    const uint8_t* patch = patchOf(channel);
    buildWorkingParams(patch, 0, VOICE_PARAM_COUNT, voiceSources(v, channel), voiceParams[v]);
    voices[v].setParams(voiceParams[v]);
}

void Synth::stepVoice(int v)
{
    if (allocator.voiceChannel[v] < 0)
        return;
    if (patchOf(allocator.voiceChannel[v]) == nullptr) {
        allocator.freeVoice(v);
        return;
    }
    updateVoiceParams(v);
    voices[v].tick();
    if (voices[v].envelopes[0].state == ENV_OFF)
        allocator.freeVoice(v);
}

void Synth::beginMix(int n)
{
    checkChannelRate();
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if (!channelSetEarly[c])
            updateChannel(c);
        channelSetEarly[c] = false;
    }
    std::memset(mixMain, 0, sizeof(float) * 2 * size_t(n));
    std::memset(mixReverb, 0, sizeof(float) * size_t(n));
    std::memset(mixDelay, 0, sizeof(float) * size_t(n));
    std::memset(auxBusA, 0, sizeof(float) * 2 * size_t(n));
    std::memset(auxBusB, 0, sizeof(float) * 2 * size_t(n));
}

void Synth::computeFrame()
{
    const int n = rateConstants.frameLength;
#ifndef SONG_SINGLE_THREAD  // a build for size renders on one thread and leaves the sharing out
    if (workers != nullptr && workers->count() > 1 && channelTap == nullptr && levelTap == nullptr &&
        workers->shareNext()) {
        if (nonFinitePending)
            repairNonFinite(*this);
        computeFrameShared();
        return;
    }
#endif
    // The frame after shared ones: the master chain keeps its order.
    settle();
    if (nonFinitePending)
        repairNonFinite(*this);
    mixMain = mainMix;
    mixReverb = reverbBus;
    mixDelay = delayBus;
    // Voices read their own envelopes and LFOs of the previous frame, then step.
    for (int v = 0; v < MAX_VOICES; ++v)
        stepVoice(v);
    speech.tick();
    beginMix(n);
    renderChannels(n);
    runMasterChain(n);
}

void Synth::checkChannelRate()
{
    if (std::bit_cast<uint32_t>(channelRateScale) != std::bit_cast<uint32_t>(rateConstants.rateScale)) {
        channelRateScale = rateConstants.rateScale;
        std::memset(channelParamsSet, 0, sizeof channelParamsSet);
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
        buildWorkingParams(patch, FIRST_CHANNEL_PARAM, CHANNEL_PARAM_COUNT, voiceSources(allocator.lastVoice[c], c),
                           fresh);
    }
    if (channelParamsSet[c] && sameBits(fresh, channelParams[c], CHANNEL_PARAM_COUNT))
        return;
    std::memcpy(channelParams[c], fresh, sizeof fresh);
    channels[c].setParams(channelParams[c]);
    channelParamsSet[c] = true;
}

void Synth::renderChannels(int n)
{
    const uint32_t owned = allocator.channelsOwningVoices();
    // The tap sees the channels' voices in channel order, and speech reshapes its channel's
    // sum before the strip: neither runs its blockers ahead.
    const uint32_t blockable = channelTap != nullptr ? 0u : owned & ~(1u << SPEECH_CHANNEL);
    voiceRenderer.beginFrame(voices, allocator, channels, blockable, n);
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if ((owned >> c & 1u) == 0) {
            // The strip does not run: its effect states stand still until the channel sounds again.
            channelLevels[c][0] = 0.0f;
            channelLevels[c][1] = 0.0f;
            continue;
        }
        if (!voiceRenderer.channelBlocked[c]) {
            renderChannel(c, channelBuffer, n);
            continue;
        }
        float* buffer = voiceRenderer.blockerBuffers[c];
        channels[c].processAfterBlockers(busesOf(buffer), n);
        if (levelTap != nullptr)
            levelTap(channelTapContext, c, buffer, n);
        if (!metersOff)
            measureLevels(buffer, n, meterMode, channelLevels[c]);
    }
}

void Synth::renderChannel(int c, float* buffer, int n)
{
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
    voiceRenderer.addChannelVoices(c, voices, allocator, AuxBuses{auxBusA, auxBusB}, n, buffer);
    if (c == SPEECH_CHANNEL)
        speech.render(buffer, n);
    if (channelTap != nullptr)
        channelTap(channelTapContext, c, buffer, n);
    channels[c].process(busesOf(buffer), n);
    if (levelTap != nullptr)
        levelTap(channelTapContext, c, buffer, n);
    if (!metersOff)
        measureLevels(buffer, n, meterMode, channelLevels[c]);
}

// What crosses between the parts of a frame: a voice's step and its render in the lanes
// touch only the voice; the strips' parameters read the stepped voices; a voice that reads
// an aux bus needs every earlier strip's sends, as does a strip that receives an aux bus;
// every strip adds into the shared buses, whose sums round in channel order; the master
// chain reads only the finished main, reverb and delay buses, and nothing of the frame reads
// what it writes. The next frame's voices depend on the MIDI that comes before it, which the
// host sends by counting samples, not by reading them. So each thread steps and renders its
// own voices (voice v on its channel's thread) and sets the strips whose last voice it
// stepped, the calling thread sets the rest, each strip
// that neither receives a bus nor owns a voice that reads one runs up to its sends on its
// channel's thread, and the calling thread walks the channels in order, adding each finished
// strip's sends and rendering the channels that read the buses itself; meanwhile one worker
// runs the previous frame's master chain. A channel's voices and strip share a thread: a
// voice's output read on another core costs more than rendering it.
void Synth::planThreads(int threads)
{
    // Loads in voices: a strip costs about two, the master chain about three and the calling
    // thread's walk about three. The channels stay on their threads until the loads drift
    // apart: each move costs the channel's state a trip between caches.
    constexpr int STRIP_WEIGHT = 2, MASTER_WEIGHT = 3, CALLER_WEIGHT = 3, DRIFT = 6;
    int weight[NUM_CHANNELS] = {};
    for (int v = 0; v < MAX_VOICES; ++v)
        if (allocator.voiceChannel[v] >= 0)
            ++weight[allocator.voiceChannel[v]];
    for (int c = 0; c < NUM_CHANNELS; ++c)
        if (weight[c] > 0)
            weight[c] += STRIP_WEIGHT;
    int base[FrameWorkers::MAX_THREADS] = {};
    base[0] = CALLER_WEIGHT;
    sharedMasterThread = int8_t(threads - 1);
    base[threads - 1] += MASTER_WEIGHT;
    int load[FrameWorkers::MAX_THREADS];
    std::copy(base, base + threads, load);
    bool valid = true;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        valid = valid && sharedStripThread[c] >= 0 && sharedStripThread[c] < threads;
        if (valid)
            load[sharedStripThread[c]] += weight[c];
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
            sharedStripThread[c] = int8_t(t);
            load[t] += weight[c];
        }
    }
    for (int v = 0; v < MAX_VOICES; ++v)
        sharedVoiceThread[v] =
            allocator.voiceChannel[v] < 0 ? int8_t(-1) : sharedStripThread[allocator.voiceChannel[v]];
}

void Synth::computeFrameShared()
{
    FrameWorkers& w = *workers;
    sharedStamp = ++w.frameStamp;
    checkChannelRate();
    sharedSet ^= 1;
    mixMain = sharedMain[sharedSet];
    mixReverb = sharedReverb[sharedSet];
    mixDelay = sharedDelay[sharedSet];
    masterWaiting = masterPending;
    planThreads(w.count());
    w.voicesDone.value.store(0, std::memory_order_relaxed);
    sharedLate = false;
    const bool keptUp = w.run(&Synth::shareFrame, this);
    w.report(keptUp && !sharedLate);
    // The previous frame's master chain ran in the run: its samples go out.
    for (int i = 0; i < pieceCount; ++i)
        copyOut(pieces[i]);
    pieceCount = 0;
    masterPending = true;
}

void Synth::runSharedMaster(int set, int n)
{
    std::memcpy(mainMix, sharedMain[set], sizeof(float) * 2 * size_t(n));
    std::memcpy(reverbBus, sharedReverb[set], sizeof(float) * size_t(n));
    std::memcpy(delayBus, sharedDelay[set], sizeof(float) * size_t(n));
    runMasterChain(n);
}

void Synth::runStripApart(int c, int n)
{
    float* buffer = voiceRenderer.blockerBuffers[c];
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
    for (int v = 0; v < MAX_VOICES; ++v)
        if (allocator.voiceChannel[v] == c)
            VoiceLanes::addInto(voiceRenderer.voiceMix[v], buffer, 2 * n);
    if (c == SPEECH_CHANNEL)
        speech.render(buffer, n);
    channels[c].processEffectsOnly(buffer, n);
    if (!metersOff)
        measureLevels(buffer, n, meterMode, channelLevels[c]);
}

void Synth::runVoiceShare(int t, int n)
{
    for (int v = 0; v < MAX_VOICES; ++v)
        if (sharedVoiceThread[v] == t)
            stepVoice(v);
    if (sharedStripThread[SPEECH_CHANNEL] == t)
        speech.tick();
    // The strips of this thread whose last voice has stepped here, or stands still, set here:
    // their state then stays in this thread's cache.
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const int last = allocator.lastVoice[c];
        if (sharedStripThread[c] == t && (sharedVoiceThread[last] == t || sharedVoiceThread[last] < 0)) {
            updateChannel(c);
            channelSetEarly[c] = true;
        }
    }
    voiceRenderer.renderVoiceSet(workers->lanes(t), voices, allocator, sharedVoiceThread, t, n);
}

void Synth::runStripShare(int t, int n)
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
        if (sharedStripThread[c] == t && (sharedApart >> c & 1u)) {
            runStripApart(c, n);
            workers->channelDone[c].set(sharedStamp);
        }
}

void Synth::shareFrame(void* context, int index)
{
    Synth& s = *static_cast<Synth*>(context);
    FrameWorkers& w = *s.workers;
    const int n = rateConstants.frameLength;
    const int threads = w.count();
    const uint32_t stamp = s.sharedStamp;
    const int previousSet = s.sharedSet ^ 1;
    if (index != 0) {
        if (w.voiceShare[index].claim(stamp)) {
            s.runVoiceShare(index, n);
            w.voicesDone.add(1);
        }
        if (s.masterWaiting && index == s.sharedMasterThread && w.masterShare.claim(stamp))
            s.runSharedMaster(previousSet, n);
        w.planReady.await([stamp](uint32_t v) { return v == stamp; });
        if (w.stripShare[index].claim(stamp))
            s.runStripShare(index, n);
        return;
    }

    s.runVoiceShare(0, n);
    for (int t = 1; t < threads; ++t)
        if (w.voiceShare[t].claim(stamp)) {
            s.sharedLate = true;
            s.runVoiceShare(t, n);
            w.voicesDone.add(1);
        }
    w.voicesDone.await([threads](uint32_t v) { return v == uint32_t(threads - 1); });
    s.beginMix(n);
    s.sharedOwned = s.allocator.channelsOwningVoices();
    s.sharedApart = 0;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if ((s.sharedOwned >> c & 1u) == 0 || !s.channels[c].receivesNoAux())
            continue;
        bool mixed = true;
        for (int v = 0; v < MAX_VOICES; ++v)
            if (s.allocator.voiceChannel[v] == c && !s.voiceRenderer.voiceMixed[v])
                mixed = false;
        if (mixed)
            s.sharedApart |= 1u << c;
    }
    w.planReady.set(stamp);
    // The calling thread's own strips first: the others' run meanwhile.
    s.runStripShare(0, n);

    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if ((s.sharedOwned >> c & 1u) == 0) {
            s.channelLevels[c][0] = 0.0f;
            s.channelLevels[c][1] = 0.0f;
            continue;
        }
        if ((s.sharedApart >> c & 1u) == 0) {
            s.renderChannel(c, s.channelBuffer, n);
            continue;
        }
        const int t = s.sharedStripThread[c];
        if (t != 0 && w.stripShare[t].claim(stamp))
            s.runStripShare(t, n);
        else
            w.channelDone[c].await([stamp](uint32_t v) { return v == stamp; });
        s.channels[c].send(s.busesOf(s.voiceRenderer.blockerBuffers[c]), n);
    }
    // A worker the system paused has not taken the master chain: it runs here.
    if (s.masterWaiting && w.masterShare.claim(stamp))
        s.runSharedMaster(previousSet, n);
}

void Synth::runMasterChain(int n)
{
    reverb.process(reverbBus, mainMix, n);
    globalDelay.processSend(delayBus, mainMix, n);
    processMasterBus(masterDc, masterLowCut, masterHighCut, globalCompressor, mainMix, n);
    if (!allFinite(mainMix, 2 * size_t(n))) {
        std::memset(mainMix, 0, sizeof(float) * 2 * size_t(n));
        nonFinitePending = true;
        ++nonFiniteFrames;
    }
    if (levelTap != nullptr)
        levelTap(channelTapContext, MASTER_TAP, mainMix, n);
    if (!metersOff)
        measureLevels(mainMix, n, meterMode, mainLevels);
}

void Synth::copyOut(const OutputPiece& p) const
{
    const float* from = mainMix + 2 * p.from;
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
        if (frameRemaining == 0) {
            computeFrame();
            frameRemaining = frameLength;
        }
        const int32_t k = count < frameRemaining ? count : frameRemaining;
        const OutputPiece piece{out, outRight, frameLength - frameRemaining, k, add};
        count -= k;
        frameRemaining -= k;
        if (masterPending && pieceCount == MAX_PIECES)
            settle();
        if (masterPending)
            pieces[pieceCount++] = piece;
        else
            copyOut(piece);
        out += outRight != nullptr ? k : 2 * k;
        if (outRight != nullptr)
            outRight += k;
    }
}

void Synth::settle()
{
    if (!masterPending)
        return;
    FloatEnvironment environment;
    runSharedMaster(sharedSet, rateConstants.frameLength);
    masterPending = false;
    for (int i = 0; i < pieceCount; ++i)
        copyOut(pieces[i]);
    pieceCount = 0;
}

void Synth::processMidi(const uint8_t* buffer)
{
    FloatEnvironment environment;
    MidiMessage message;
    // A reset clears runningStatus in place, so the rest of the buffer reads without it.
    for (const uint8_t* p = buffer; (p = readMidiMessage(p, runningStatus, message)) != nullptr;)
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
            init(patchMap, sampleRate);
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
        speech.noteOff();
    const int v = allocator.heldVoice(channel, note);
    if (v >= 0) {
        voices[v].noteOff();
        allocator.gateClosed(v);
    }
}

void Synth::noteOn(int channel, uint8_t note, uint8_t velocity)
{
    if (velocity == 0) {
        noteOff(channel, note);
        return;
    }
    if (channel == SPEECH_CHANNEL)
        speech.noteOn();
    const uint8_t* patch = patchOf(channel);
    if (patch == nullptr)
        return;
    // With polyphony 0 the channel owns nothing to take over: the note is dropped.
    const int v = allocator.choose(channel, patch[POLYPHONY_INDEX]);
    if (v < 0)
        return;
    allocator.take(v, channel);
    // The note and velocity sources still hold the voice's previous note here.
    updateVoiceParams(v);
    voices[v].noteOn(note, velocity);
    allocator.noteStarted(v, note);
}

void Synth::controlChange(int channel, uint8_t number, uint8_t value)
{
    if (number >= 1 && number <= 7) {
        controllers[channel][number] = value;
        if (channel == SPEECH_CHANNEL)
            speech.controller(number, value);
    } else if (number == 120) {
        // All sound off: silent from the next frame, without a release.
        for (int v = 0; v < MAX_VOICES; ++v)
            if (allocator.voiceChannel[v] == channel) {
                voices[v].init();
                allocator.freeVoice(v);
            }
    } else if (number >= 123 && number <= 127) {
        if (channel == SPEECH_CHANNEL)
            speech.noteOff();
        for (int v = 0; v < MAX_VOICES; ++v)
            if (allocator.voiceChannel[v] == channel) {
                voices[v].noteOff();
                allocator.gateClosed(v);
            }
    }
}

void Synth::programChange(int channel, uint8_t program)
{
    program &= 0x7F;
    if (program != controllers[channel][0]) {
        controllers[channel][0] = program;
        // Freed, not released: the notes stop at the next frame.
        for (int v = 0; v < MAX_VOICES; ++v)
            if (allocator.voiceChannel[v] == channel)
                allocator.freeVoice(v);
    }
    for (int k = 1; k <= 6; ++k)
        controllers[channel][k] = 0;
}

void Synth::getChannelLevels(int32_t channel, float* left, float* right) const
{
    *left = channelLevels[channel][0];
    *right = channelLevels[channel][1];
}

void Synth::getMainLevels(float* left, float* right) const
{
    *left = mainLevels[0];
    *right = mainLevels[1];
}

void Synth::getVoiceCounts(int32_t counts[NUM_CHANNELS + 1]) const
{
    allocator.countVoices(counts);
}

void Synth::getPrograms(int32_t programs[NUM_CHANNELS]) const
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
        programs[c] = controllers[c][0];
}

}  // namespace tallisk
