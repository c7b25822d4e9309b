// One note at 120 beats per minute, 96 ticks per quarter: 192 ticks per second.
#include "tools/NoteImage.h"

#include <cmath>
#include <stdexcept>

#include "player/ImageBuilder.h"
#include "synth/Channel.h"
#include "synth/Synth.h"
#include "synth/voice/Oscillator.h"
#include "synth/voice/Voice.h"

namespace {

constexpr uint32_t TICKS_PER_SECOND = 192;

} // namespace

std::vector<uint8_t> defaultSpeechPatch()
{
    std::vector<uint8_t> p = makePatch();
    p[VOICE_PANNING] = 64;
    p[VOICE_TRANSPOSE] = 76;  // MIDI note 60 at 261.6 Hz
    for (int osc = 0; osc < OSCILLATOR_COUNT; ++osc) {
        p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * osc + 2] = 64;
        p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * osc + 3] = 64;
        p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * osc + 4] = 64;
    }
    p[VOICE_OSCILLATORS] = OSC_PULSE;
    p[VOICE_OSCILLATORS + 4] = 16;  // narrow pulse: rich in harmonics for the formants
    p[VOICE_OSCILLATORS + 5] = 80;
    p[VOICE_FILTERS + 1] = 127;
    p[VOICE_FILTERS + 4] = 127;
    p[VOICE_BALANCE] = 64;
    const uint8_t envelope[] = {8, 64, 127, 64, 40, 127};
    for (int i = 0; i < 6; ++i)
        p[VOICE_ENVELOPES + i] = envelope[i];
    p[FIRST_CHANNEL_PARAM + CHANNEL_VOLUME] = 110;
    p[FIRST_CHANNEL_PARAM + CHANNEL_REVERB_SEND] = 30;
    p[FIRST_CHANNEL_PARAM + CHANNEL_CHORUS] = 64;      // chorus off
    p[FIRST_CHANNEL_PARAM + CHANNEL_CHORUS + 1] = 64;
    p[POLYPHONY_INDEX] = 4;
    return p;
}

std::vector<uint8_t> defaultNoteGlobals()
{
    std::vector<uint8_t> g(GLOBAL_PARAM_COUNT, 0);
    g[GLOBAL_REVERB] = 60;
    g[GLOBAL_REVERB + 1] = 90;
    g[GLOBAL_REVERB + 2] = 20;
    g[GLOBAL_REVERB + 3] = 60;
    g[GLOBAL_DELAY] = 64;  // delay off
    g[GLOBAL_DELAY + 1] = 64;
    g[GLOBAL_HIGH_CUT] = 127;
    return g;
}

std::vector<uint8_t> buildNoteImage(const NoteRequest& request)
{
    if (!(request.seconds > 0.0) || request.seconds > 3600.0)
        throw std::invalid_argument("the note must last more than 0 and at most 3600 seconds");
    const uint32_t length = std::max<uint32_t>(1, uint32_t(std::lrint(request.seconds * TICKS_PER_SECOND)));
    ImageBuilder b;
    b.timeDivision = 96;
    b.endTick = length;
    b.tempo(0, 500000);
    b.globals = request.globals;
    b.patches = {request.patch};
    const int channel = request.speechText.empty() ? 0 : SPEECH_CHANNEL;
    b.note(channel, 0, request.note, request.velocity).note(channel, length, request.note, 0);
    if (!request.speechText.empty())
        b.speechTexts = {request.speechText};
    return b.build();
}
