// Accumulates the meters' view of a render and prints it in dBFS.
#include "tools/MixReport.h"

#include <algorithm>
#include <cmath>

namespace tallisk {

void MixReport::attach(Synth& synth)
{
    synth.setTaps(nullptr, collect, this);
}

void MixReport::collect(void* context, int channel, const float* buffer, int count)
{
    MixReport& report = *static_cast<MixReport*>(context);
    Level& level = report.levels[channel];
    for (int i = 0; i < 2 * count; ++i) {
        const float x = std::fabs(buffer[i]);
        level.peak = std::max(level.peak, x);
        level.sumSquares += double(buffer[i]) * buffer[i];
        if (channel == MASTER_TAP && x >= 1.0f)
            ++report.clipped;
    }
    if (channel == MASTER_TAP)
        report.frames += uint64_t(count);
}

namespace {

void printLevel(std::FILE* out, const char* name, const MixReport::Level& level, uint64_t frames)
{
    // RMS over the whole render, both sides together, so that channels compare directly.
    const double rms = frames != 0 ? std::sqrt(level.sumSquares / double(2 * frames)) : 0.0;
    auto db = [](double x) { return x > 0 ? 20.0 * std::log10(x) : -INFINITY; };
    std::fprintf(out, "%-8s peak %7.1f dBFS  rms %7.1f dBFS\n", name, db(level.peak), db(rms));
}

} // namespace

void MixReport::print(std::FILE* out) const
{
    char name[16];
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        if (levels[c].peak == 0.0f)
            continue;  // never sounded
        std::snprintf(name, sizeof name, "ch %d", c + 1);  // numbered 1 to 16, as musicians count
        printLevel(out, name, levels[c], frames);
    }
    printLevel(out, "master", levels[MASTER_TAP], frames);
    std::fprintf(out, "clipped  %llu samples at or beyond full scale\n", (unsigned long long)clipped);
}

}  // namespace tallisk
