// Eight bars over three channels with a tempo change halfway, three simple patches and one text.
#include "data/DemoSong.h"

#include <stdexcept>
#include <string>

#include "player/ImageBuilder.h"

namespace tallisk {

namespace {

// An audible patch: oscillator 1 in `mode` with `colour`, a low-pass at `cutoff`, a quick
// attack with full sustain, volume from controller 7, some reverb.
std::vector<uint8_t> demoPatch(uint8_t mode, uint8_t colour, uint8_t cutoff)
{
    std::vector<uint8_t> p = makePatch({7, 127, 59});
    p[0] = 64;  // pan
    p[1] = 64;  // transpose
    for (int osc = 0; osc < 3; ++osc) {
        p[2 + 6 * osc + 2] = 64;  // transpose
        p[2 + 6 * osc + 3] = 64;  // detune
        p[2 + 6 * osc + 4] = 64;  // colour
    }
    p[2] = mode == 0 ? 2 : mode;  // pulse, triangle-saw
    p[6] = colour;
    p[7] = 40;                    // gain
    p[20] = 1;                    // filter 1: low-pass
    p[21] = cutoff;
    p[22] = 40;
    p[27] = 64;
    const uint8_t envelope[] = {4, 64, 100, 64, 48, 127};
    for (int i = 0; i < 6; ++i)
        p[32 + i] = envelope[i];
    p[64] = 50;  // reverb send
    p[72] = 64;  // chorus off
    p[73] = 64;
    p[88] = 8;   // polyphony
    return p;
}

} // namespace

std::vector<uint8_t> buildDemoSong()
{
    constexpr uint32_t BAR = 4 * 96;
    ImageBuilder song;
    song.timeDivision = 96;
    song.endTick = 8 * BAR;
    song.tempo(0, 428571).tempo(4 * BAR, 500000, 3, 4, 8);

    // Bass on channel 0: a root on every beat.
    const uint8_t roots[] = {36, 36, 41, 43};
    song.program(0, 0, 0).controller(0, 7, 0, 100).bend(0, 0, 0, 64);
    for (uint32_t bar = 0; bar < 8; ++bar)
        for (uint32_t beat = 0; beat < 4; ++beat) {
            uint32_t tick = bar * BAR + beat * 96;
            song.note(0, tick, roots[bar % 4], 90).note(0, tick + 72, roots[bar % 4], 0);
        }

    // Chords on channel 1, with a volume swell on controller 7.
    song.program(1, 0, 1).bend(1, 0, 0, 64);
    for (uint32_t bar = 0; bar < 8; ++bar) {
        uint8_t root = uint8_t(roots[bar % 4] + 24);
        for (uint8_t interval : {0, 4, 7})
            song.note(1, bar * BAR, uint8_t(root + interval), 70).note(1, bar * BAR + BAR - 12, uint8_t(root + interval), 0);
        song.controller(1, 7, bar * BAR, uint8_t(60 + 8 * bar));
    }

    // The speech channel sings one long note per two bars.
    song.program(15, 0, 2);
    for (uint32_t bar = 0; bar < 8; bar += 2)
        song.note(15, bar * BAR, 60, 100).note(15, bar * BAR + 2 * BAR - 24, 60, 0);

    // Reverb 60, delay off, master low cut 14 and high cut 105, compressor off.
    song.globals = {60, 90, 20, 70, 64, 64, 0, 0, 0, 0, 64, 14, 105, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    song.patches = {demoPatch(0, 40, 90), demoPatch(1, 64, 60), demoPatch(2, 30, 110)};
    song.speechTexts = {"hh eh l ow _"};
    std::vector<uint8_t> image;
    std::string error;
    if (!song.build(image, error))
        throw std::logic_error("the demo song does not build: " + error);
    return image;
}

}  // namespace tallisk
