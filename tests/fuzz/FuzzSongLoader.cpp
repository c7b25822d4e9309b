// Any byte string either is rejected by the loader or survives a full sequencer walk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "player/Sequencer.h"
#include "player/SongLoader.h"
#include "synth/Synth.h"

using namespace tallisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the rate, so that the tempo limits are met at more than one.
    static const uint32_t RATES[] = {44100, 48000, 22050, 96000};
    uint32_t rate = RATES[size ? data[0] % 4 : 0];
    auto song = std::make_unique<SongImage>();
    LoadResult result = loadSongImage(data, size, rate, *song);
    if (!result.ok)
        return 0;
    auto seq = std::make_unique<Sequencer>();
    seq->sampleRate = rate;
    seq->reset(*song);
    seq->state = STATE_PLAYING;
    uint64_t total = 0;
    while (seq->state == STATE_PLAYING) {
        seq->step();
        if (seq->midiOverflow || seq->midiBuffer[seq->midiLength - 1] != MIDI_END_MARKER)
            __builtin_trap();
        if (seq->state == STATE_PLAYING)
            total += seq->nextInterval();
    }
    if (total != result.lengthFrames)
        __builtin_trap();
    // Every stored text must end inside the image.
    size_t letters = 0;
    for (uint32_t i = 0; i < song->speechTextCount; ++i)
        letters += std::strlen(song->speechTexts[i]);
    if (letters > size)
        __builtin_trap();
    return 0;
}
