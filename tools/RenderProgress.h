// The progress bar of a render on a terminal's stderr, fed with the frames rendered.
#pragma once

#include <chrono>
#include <cstdint>

namespace tallisk {

// How often a status line is drawn again, at most.
constexpr double REDRAW_SECONDS = 0.1;

struct RenderProgress {
    using Clock = std::chrono::steady_clock;

    bool bar = false;
    bool drawn = false;
    uint32_t rate = 0;
    double totalFrames = 0;        // the song and its tail
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw;
    int lastPercent = -1;

    double elapsed() const;
    void draw(double frames, bool always = false);
    // Erases the bar's line.
    void finish();
};

}  // namespace tallisk
