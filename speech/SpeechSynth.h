// The formant speech synthesizer of the speech channel: a text reader that walks phonetic texts
// in fixed steps, and a formant network that shapes the channel's voices into those sounds.
#pragma once

#include <cstdint>

#include "speech/FormantNetwork.h"
#include "speech/TextReader.h"

namespace tallisk {

constexpr int SPEECH_CONTROLLER_TEXT = 4;
constexpr int SPEECH_CONTROLLER_FORMANT = 5;

// The record starts cleared by its owner; init is then called once.
class SpeechSynth {
public:
    static void setSampleRate(uint32_t rate) { FormantNetwork::setSampleRate(rate); }
    void init();
    // 64 zero-terminated texts, read in place; a null first text halts the reader.
    void setTexts(const char* const* texts) { reader.setTexts(texts); }
    void noteOn() { reader.noteOn(); }
    void noteOff() { reader.noteOff(); }
    // Controllers 1 to 7 of the speech channel, value 0..127.
    void controller(int32_t number, int32_t value);
    // The pause row in both parameter sets, and the reader's next row from the text.
    void resetVoice();
    // Once per frame, whether or not the speech channel sounds.
    void tick();
    // Interleaved stereo, count samples; both sides become the speech output of the left side.
    void render(float* buffer, int32_t count) { formants.render(buffer, count); }

    TextReader reader;
    FormantNetwork formants;
};

}  // namespace tallisk
