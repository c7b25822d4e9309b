// What the builder refuses to write, and how it orders events.
#include <gtest/gtest.h>

#include <stdexcept>

#include "player/ImageBuilder.h"
#include "player/SongImage.h"
#include "player/StepTrace.h"
#include "tests/player/BuiltImage.h"

using namespace tallisk;

namespace {

TEST(ImageBuilder, RefusesWhatTheFormatCannotHold)
{
    std::vector<uint8_t> image;
    std::string error;
    ImageBuilder gap;
    gap.note(0, 0, 60, 1).note(0, 0x1000000, 60, 0);
    EXPECT_FALSE(gap.build(image, error));
    EXPECT_EQ(error, "channel 0 note stream: the gap of 16777216 ticks before tick 16777216 does not fit 24 bits");

    ImageBuilder noNotes;
    noNotes.controller(4, 7, 0, 100);
    EXPECT_FALSE(noNotes.build(image, error));
    EXPECT_EQ(error, "channel 4 has program, bend or controller events but no notes");

    ImageBuilder b;
    EXPECT_THROW(b.controller(0, 8, 0, 1), std::invalid_argument);
}

TEST(ImageBuilder, SortsByTickAndKeepsOrderWithinATick)
{
    ImageBuilder b;
    b.endTick = 100;
    b.note(0, 10, 62, 5).note(0, 0, 60, 1).note(0, 10, 61, 7);
    std::vector<uint8_t> image = imageOf(b);
    SongImage song;
    ASSERT_TRUE(song.parse(image.data()));
    const std::vector<std::string> expected = {
        "tick=0 next=2296 midi=90 3C 01 FD",
        "tick=10 next=0 midi=90 3E 05 3D 07 FD",
    };
    EXPECT_EQ(traceSong(song, 44100), expected);
}

} // namespace
