// The progress bar of a render: percent, elapsed time and speed on one redrawn line.
#include "tools/RenderProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tallisk {

namespace {

constexpr int BAR_WIDTH = 30;

std::string clockText(double seconds)
{
    const long whole = long(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

double RenderProgress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

void RenderProgress::draw(double frames, bool always)
{
    const double done = totalFrames > 0 ? std::min(frames / totalFrames, 1.0) : 1.0;
    const int percent = int(done * 100.0);
    const Clock::time_point now = Clock::now();
    if (!always && percent == lastPercent && std::chrono::duration<double>(now - lastDraw).count() < REDRAW_SECONDS)
        return;
    lastPercent = percent;
    lastDraw = now;
    const int filled = int(done * BAR_WIDTH);
    const double seconds = elapsed();
    std::string line = "\r[" + std::string(size_t(filled), '#') + std::string(size_t(BAR_WIDTH - filled), '.') + "]";
    char text[96];
    std::snprintf(text, sizeof text, " %3d%%  %s elapsed", percent, clockText(seconds).c_str());
    line += text;
    if (frames > 0 && seconds > 0) {
        std::snprintf(text, sizeof text, "  %.1fx real time", frames / rate / seconds);
        line += text;
    }
    // Erased to the line's end, so that a shorter line leaves nothing of a longer one.
    line += "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn = true;
}

void RenderProgress::finish()
{
    if (!drawn)
        return;
    // The bar goes; the summary or the error takes its line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

}  // namespace tallisk
