// Recording synthesizer: keeps the last arguments of every call.
#include "synth/Synth.h"

void Synth::init(const uint8_t* map, int32_t rate)
{
    patchMap = map;
    sampleRate = rate;
    globals = nullptr;
    speechTexts = nullptr;
    ++initCount;
}

void Synth::setGlobals(const uint8_t* block) { globals = block; }

void Synth::setSpeechTexts(const char* const* texts) { speechTexts = texts; }

void Synth::processMidi(const uint8_t* buffer)
{
    lastMidi = buffer;
    ++midiCount;
}
