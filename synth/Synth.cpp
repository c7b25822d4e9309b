// The instance's life cycle, the frame loop, MIDI input and voice allocation.
#include "synth/Synth.h"

#include <bit>
#include <cfenv>
#include <cstring>

#include "synth/LevelMeter.h"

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

inline uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void Synth::init(const uint8_t* map, int32_t rate)
{
    // The taps belong to the host, not to the song's state.
    const ChannelTap keptChannelTap = channelTap, keptLevelTap = levelTap;
    void* const keptContext = channelTapContext;
    std::memset(static_cast<void*>(this), 0, sizeof(Synth));
    channelTap = keptChannelTap;
    levelTap = keptLevelTap;
    channelTapContext = keptContext;
    sampleRate = rate;
    setSampleRate(rate);
    SpeechSynth::setSampleRate(uint32_t(rate));
    patchMap = map;
    for (int v = 0; v < MAX_VOICES; ++v) {
        voiceChannel[v] = -1;
        voices[v].init();
    }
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
    // The table's length is its first offset; a program past it has no patch.
    const uint32_t patches = readLe32(patchMap) / 4;
    const uint32_t program = controllers[channel][0];
    if (program >= patches)
        return nullptr;
    return patchMap + readLe32(patchMap + 4 * program);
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
    const int channel = voiceChannel[v];
    const uint8_t* patch = patchOf(channel);
    buildWorkingParams(patch, 0, VOICE_PARAM_COUNT, voiceSources(v, channel), voiceParams[v]);
    voices[v].setParams(voiceParams[v]);
}

uint32_t Synth::channelsOwningVoices() const
{
    static_assert(NUM_CHANNELS <= 32);
    uint32_t owned = 0;
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] >= 0)
            owned |= 1u << voiceChannel[v];
    return owned;
}

void Synth::computeFrame()
{
    const int n = rateConstants.frameLength;

    // Voices read their own envelopes and LFOs of the previous frame, then step.
    for (int v = 0; v < MAX_VOICES; ++v) {
        if (voiceChannel[v] < 0)
            continue;
        if (patchOf(voiceChannel[v]) == nullptr) {
            voiceChannel[v] = -1;
            continue;
        }
        updateVoiceParams(v);
        voices[v].tick();
        if (voices[v].envelopes[0].state == ENV_OFF)
            voiceChannel[v] = -1;
    }

    // Channels read this frame's outputs of their last voice. A strip already set from the
    // same values bit for bit is not set again: that would write the same fields.
    if (std::bit_cast<uint32_t>(channelRateScale) != std::bit_cast<uint32_t>(rateConstants.rateScale)) {
        channelRateScale = rateConstants.rateScale;
        std::memset(channelParamsSet, 0, sizeof channelParamsSet);
    }
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const uint8_t* patch = patchOf(c);
        float fresh[CHANNEL_PARAM_COUNT];
        if (patch == nullptr) {
            // No patch for the program: the strip stays silent.
            std::memset(fresh, 0, sizeof fresh);
        } else {
            buildWorkingParams(patch, FIRST_CHANNEL_PARAM, CHANNEL_PARAM_COUNT, voiceSources(lastVoice[c], c),
                               fresh);
        }
        if (channelParamsSet[c] && sameBits(fresh, channelParams[c], CHANNEL_PARAM_COUNT))
            continue;
        std::memcpy(channelParams[c], fresh, sizeof fresh);
        channels[c].setParams(channelParams[c]);
        channelParamsSet[c] = true;
    }

    speech.tick();

    std::memset(mainMix, 0, sizeof(float) * 2 * size_t(n));
    std::memset(reverbBus, 0, sizeof(float) * size_t(n));
    std::memset(delayBus, 0, sizeof(float) * size_t(n));
    std::memset(auxBusA, 0, sizeof(float) * 2 * size_t(n));
    std::memset(auxBusB, 0, sizeof(float) * 2 * size_t(n));

    renderVoiceLanes(n);
    const uint32_t owned = channelsOwningVoices();
    blockChannelsFirst(n, owned);
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if ((owned >> c & 1u) == 0) {
            // The strip does not run: its effect states stand still until the channel sounds again.
            channelLevels[c][0] = 0.0f;
            channelLevels[c][1] = 0.0f;
            continue;
        }
        float* buffer = channelBlocked[c] ? blockedBuffers[c] : channelBuffer;
        const ChannelBuses buses{buffer, mainMix, reverbBus, delayBus, auxBusA, auxBusB};
        if (channelBlocked[c]) {
            channels[c].processAfterBlockers(buses, n);
        } else {
            std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
            renderChannelVoices(c, n, buffer);
            if (c == SPEECH_CHANNEL)
                speech.render(buffer, n);
            if (channelTap != nullptr)
                channelTap(channelTapContext, c, buffer, n);
            channels[c].process(buses, n);
        }
        if (levelTap != nullptr)
            levelTap(channelTapContext, c, buffer, n);
        if (!metersOff)
            measureLevels(buffer, n, meterMode, channelLevels[c]);
    }

    runMasterChain(n);
}

void Synth::renderVoiceLanes(int n)
{
    int ids[MAX_VOICES];
    uint32_t keys[MAX_VOICES];
    int count = 0;
    for (int v = 0; v < MAX_VOICES; ++v) {
        voiceMixed[v] = false;
        if (voiceChannel[v] < 0 || !VoiceLanes::fits(voices[v]))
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
        voiceLanes.render(lanes, count, n, out);
}

void Synth::renderChannelVoices(int c, int n, float* buffer)
{
    const VoiceBuffers buffers{voiceWork[0], voiceWork[1], buffer, auxBusA, auxBusB};
    for (int v = 0; v < MAX_VOICES; ++v) {
        if (voiceChannel[v] != c)
            continue;
        if (!voiceMixed[v]) {
            voices[v].render(n, buffers);
            continue;
        }
        VoiceLanes::addInto(voiceMix[v], buffer, 2 * n);
    }
}

void Synth::blockChannelsFirst(int n, uint32_t owned)
{
    DcBlocker* first[NUM_CHANNELS];
    DcBlocker* second[NUM_CHANNELS];
    float* buffers[NUM_CHANNELS];
    int count = 0;
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        channelBlocked[c] = false;
        // The tap sees the channels' voices in channel order; speech and voices that read an
        // aux bus render in the channel loop.
        if (channelTap != nullptr || c == SPEECH_CHANNEL || (owned >> c & 1u) == 0 || !channels[c].blockersFirst())
            continue;
        bool mixed = true;
        for (int v = 0; v < MAX_VOICES; ++v)
            if (voiceChannel[v] == c && !voiceMixed[v])
                mixed = false;
        if (!mixed)
            continue;
        float* buffer = blockedBuffers[c];
        std::memset(buffer, 0, sizeof(float) * 2 * size_t(n));
        renderChannelVoices(c, n, buffer);
        channelBlocked[c] = true;
        first[count] = &channels[c].dcIn;
        second[count] = &channels[c].dcOut;
        buffers[count++] = buffer;
    }
    if (count > 0)
        DcBlocker::processStereoChains(first, second, buffers, count, n);
}

void Synth::runMasterChain(int n)
{
    reverb.process(reverbBus, mainMix, n);
    globalDelay.processSend(delayBus, mainMix, n);
    masterDc.processStereo(mainMix, mainMix, n);

    processMasterFilters(masterLowCut, masterHighCut, mainMix, n);
    globalCompressor.process(mainMix, n);
    if (levelTap != nullptr)
        levelTap(channelTapContext, MASTER_TAP, mainMix, n);
    if (!metersOff)
        measureLevels(mainMix, n, meterMode, mainLevels);
}

void Synth::render(float* out, int32_t count, float* outRight, int32_t add)
{
    FloatEnvironment environment;
    const int32_t frameLength = rateConstants.frameLength;
    while (count > 0) {
        if (frameRemaining == 0) {
            computeFrame();
            frameRemaining = frameLength;
        }
        const int32_t k = count < frameRemaining ? count : frameRemaining;
        const float* from = mainMix + 2 * (frameLength - frameRemaining);
        count -= k;
        frameRemaining -= k;
        if (outRight != nullptr) {
            for (int32_t i = 0; i < k; ++i) {
                out[i] = add ? out[i] + from[2 * i] : from[2 * i];
                outRight[i] = add ? outRight[i] + from[2 * i + 1] : from[2 * i + 1];
            }
            out += k;
            outRight += k;
        } else {
            for (int32_t i = 0; i < 2 * k; ++i)
                out[i] = add ? out[i] + from[i] : from[i];
            out += 2 * k;
        }
    }
}

void Synth::processMidi(const uint8_t* buffer)
{
    FloatEnvironment environment;
    const uint8_t* p = buffer;
    for (;;) {
        const uint8_t b = *p;
        if (b & 0x80) {
            if (b == MIDI_END_MARKER)
                return;
            runningStatus = b;
            ++p;
        } else if (runningStatus >= 0xF0) {
            // System messages take no data bytes, so a data byte here could never be
            // consumed: stop instead of reading it forever.
            return;
        }
        if (runningStatus < 0x80)
            return;
        p += handleMessage(runningStatus, p);
    }
}

int Synth::handleMessage(int status, const uint8_t* data)
{
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        noteOff(channel, data[0]);
        return 2;
    case 0x90:
        noteOn(channel, data[0], data[1]);
        return 2;
    case 0xA0:
        return 2;
    case 0xB0:
        controlChange(channel, data[0], data[1]);
        return 2;
    case 0xC0:
        programChange(channel, data[0]);
        return 1;
    case 0xD0:
        return 1;
    case 0xE0:
        return 2;  // no pitch bend in this synthesizer
    default:
        if (status == MIDI_RESET)
            init(patchMap, sampleRate);
        return 0;
    }
}

void Synth::noteOff(int channel, uint8_t note)
{
    if (channel == SPEECH_CHANNEL)
        speech.noteOff();
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] == channel && voices[v].note == note && voices[v].gate) {
            voices[v].noteOff();
            return;
        }
}

int Synth::chooseVoice(int channel, int limit) const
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
        int v = oldest([&](int i) { return voices[i].gate == 0; });
        return v >= 0 ? v : oldest([](int) { return true; });
    }
    int v = oldest([&](int i) { return voiceChannel[i] == channel && voices[i].gate == 0; });
    return v >= 0 ? v : oldest([&](int i) { return voiceChannel[i] == channel; });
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
    const int v = chooseVoice(channel, patch[POLYPHONY_INDEX]);
    if (v < 0)
        return;
    voiceChannel[v] = channel;
    lastVoice[channel] = v;
    voiceStamp[v] = noteCounter;
    ++noteCounter;
    // The note and velocity sources still hold the voice's previous note here.
    updateVoiceParams(v);
    voices[v].noteOn(note, velocity);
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
            if (voiceChannel[v] == channel) {
                voices[v].init();
                voiceChannel[v] = -1;
            }
    } else if (number >= 123 && number <= 127) {
        if (channel == SPEECH_CHANNEL)
            speech.noteOff();
        for (int v = 0; v < MAX_VOICES; ++v)
            if (voiceChannel[v] == channel)
                voices[v].noteOff();
    }
}

void Synth::programChange(int channel, uint8_t program)
{
    program &= 0x7F;
    if (program != controllers[channel][0]) {
        controllers[channel][0] = program;
        // Freed, not released: the notes stop at the next frame.
        for (int v = 0; v < MAX_VOICES; ++v)
            if (voiceChannel[v] == channel)
                voiceChannel[v] = -1;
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
    for (int c = 0; c <= NUM_CHANNELS; ++c)
        counts[c] = 0;
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] >= 0) {
            ++counts[voiceChannel[v]];
            ++counts[NUM_CHANNELS];
        }
}

void Synth::getPrograms(int32_t programs[NUM_CHANNELS]) const
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
        programs[c] = controllers[c][0];
}
