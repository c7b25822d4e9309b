// The synthesizer as the player sees it. Until the sound engine exists this records
// what it is asked to do, so that the sequencer's conversation with it can be checked.
#pragma once

#include <cstdint>

class Synth {
public:
    void init(const uint8_t* patchMap, int32_t sampleRate);
    void setGlobals(const uint8_t* globals);
    void setSpeechTexts(const char* const* texts);
    void processMidi(const uint8_t* buffer);

    const uint8_t* patchMap = nullptr;
    int32_t sampleRate = 0;
    const uint8_t* globals = nullptr;
    const char* const* speechTexts = nullptr;
    uint32_t initCount = 0;
    uint32_t midiCount = 0;
    const uint8_t* lastMidi = nullptr;
};
