// Couples the sequencer to the synthesizer it drives.
#include "player/SongPlayer.h"

void SongPlayer::reset()
{
    sequencer.reset(song);
    if (sequencer.sampleRate == 0)
        return;
    synth.init(song.patchMap, int32_t(sequencer.sampleRate));
    synth.setGlobals(song.globals);
    synth.setSpeechTexts(song.speechTexts);
}

void SongPlayer::step()
{
    if (sequencer.step())
        synth.processMidi(sequencer.midiBuffer);
}
