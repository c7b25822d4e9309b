// Small songs and an opened player for the player's and the WAV writer's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/ImageBuilder.h"
#include "player/SongPlayer.h"
#include "tests/player/BuiltImage.h"

using namespace tallisk;

// 140 beats per minute at 96 ticks per quarter: 196 frames per tick at 44100 Hz. One event
// every tick from `first` to `last` (controller 1 of channel 0 carries the tick's low 7 bits),
// and nothing before `first`.
inline std::vector<uint8_t> tickSong(uint32_t first, uint32_t last)
{
    ImageBuilder b;
    b.endTick = last;
    b.tempo(first, 428571);
    b.note(0, first, 60, 100).note(0, last, 60, 0);
    for (uint32_t tick = first; tick <= last; ++tick)
        b.controller(0, 1, tick, uint8_t(tick & 127));
    return imageOf(b);
}

// The same tempo with events only at `first` and `last`: one long interval between them.
inline std::vector<uint8_t> spanSong(uint32_t first, uint32_t last)
{
    ImageBuilder b;
    b.endTick = last;
    b.tempo(first, 428571);
    b.note(0, first, 60, 100).note(0, last, 60, 0);
    return imageOf(b);
}

// A player holding its own copy of the image it plays.
struct OpenedSong {
    std::vector<uint8_t> image;
    std::unique_ptr<SongPlayer> player = std::make_unique<SongPlayer>();

    explicit OpenedSong(std::vector<uint8_t> bytes, uint32_t rate = 44100) : image(std::move(bytes))
    {
        std::string error;
        EXPECT_TRUE(player->open(image.data(), rate, error)) << error;
    }
};
