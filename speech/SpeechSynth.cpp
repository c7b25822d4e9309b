// The speech synthesizer: the speech channel's events shared out between the reader and the
// formant network.
#include "speech/SpeechSynth.h"

#include "speech/PhonemeTables.h"
#include "speech/SpeechShared.h"

namespace tallisk {

void SpeechSynth::init()
{
    decodePhonemeFrames(speechShared.phonemeFrames);
    // The formant scale is still 0 from the clearing, so this first parameter set has every
    // resonator at 0 Hz until the first tick gives a target and a render ramps to it.
    resetVoice();
    formants.init();
    reader.init();
}

void SpeechSynth::controller(int32_t number, int32_t value)
{
    if (number == SPEECH_CONTROLLER_TEXT) {
        if (uint32_t(value) < uint32_t(SPEECH_SELECTABLE_TEXTS)) {
            resetVoice();
            reader.selectText(value);
        } else {
            reader.setFrameDivider(value - SPEECH_SELECTABLE_TEXTS);
        }
    } else if (number == SPEECH_CONTROLLER_FORMANT) {
        formants.setFormantScale(value);
    }
}

void SpeechSynth::resetVoice()
{
    formants.reset();
    reader.restartRows();
}

void SpeechSynth::tick()
{
    RowBlend blend;
    // While the reader is halted the target stays: the last sound holds.
    if (reader.tick(blend))
        formants.setTarget(blend.row, blend.from, blend.t);
}

}  // namespace tallisk
