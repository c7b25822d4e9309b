// The instance's life cycle, the frame loop and the MIDI decoding.
#include "synth/Synth.h"

#include <cfenv>
#include <cstring>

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

} // namespace

void Synth::init(const uint8_t* map, int32_t rate)
{
    std::memset(static_cast<void*>(this), 0, sizeof(Synth));
    sampleRate = rate;
    setSampleRate(rate);
    patchMap = map;
    for (int v = 0; v < MAX_VOICES; ++v)
        voiceChannel[v] = -1;
    for (int c = 0; c < NUM_CHANNELS; ++c)
        controllers[c][7] = 127;
    masterDc.reset();
}

void Synth::setGlobals(const uint8_t* globals)
{
    for (uint32_t i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        globalValues[i] = float(globals[i]);
}

void Synth::setSpeechTexts(const char* const*) {}

bool Synth::channelOwnsVoice(int channel) const
{
    for (int v = 0; v < MAX_VOICES; ++v)
        if (voiceChannel[v] == channel)
            return true;
    return false;
}

void Synth::computeFrame()
{
    const int n = rateConstants.frameLength;

    std::memset(mainMix, 0, sizeof(float) * 2 * size_t(n));
    std::memset(reverbBus, 0, sizeof(float) * size_t(n));
    std::memset(delayBus, 0, sizeof(float) * size_t(n));
    std::memset(auxBusA, 0, sizeof(float) * 2 * size_t(n));
    std::memset(auxBusB, 0, sizeof(float) * 2 * size_t(n));

    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if (!channelOwnsVoice(c)) {
            // The strip does not run: its effect states stand still until the channel sounds again.
            channelLevels[c][0] = 0.0f;
            channelLevels[c][1] = 0.0f;
            continue;
        }
        std::memset(channelBuffer, 0, sizeof(float) * 2 * size_t(n));
    }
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

void Synth::noteOff(int, uint8_t) {}

void Synth::noteOn(int channel, uint8_t note, uint8_t velocity)
{
    if (velocity == 0)
        noteOff(channel, note);
}

void Synth::controlChange(int channel, uint8_t number, uint8_t value)
{
    if (number >= 1 && number <= 7)
        controllers[channel][number] = value;
}

void Synth::programChange(int channel, uint8_t program)
{
    program &= 0x7F;
    if (program != controllers[channel][0])
        controllers[channel][0] = program;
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
