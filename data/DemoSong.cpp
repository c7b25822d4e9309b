// Eight bars over three channels with a tempo change halfway, placeholder patches and one text.
#include "data/DemoSong.h"

#include "player/ImageBuilder.h"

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

    song.globals = std::vector<uint8_t>(23, 64);
    song.patches = {makePatch({7, 127, 59}), makePatch({7, 127, 59}), makePatch()};
    song.speechTexts = {"hh eh l ow _"};
    return song.build();
}
