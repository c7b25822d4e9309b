// The soak: the embedded song played over and over through the virtual device, the player
// closed and opened again at each end, with the memory and CPU time of every pass sampled.
// Fails when the resident memory or the CPU time per second of song grows from the first
// passes to the last.
// Usage: song_soak SECONDS [SPEED]   (SPEED: how many times real time the device runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"
#include "data/EmbeddedSong.h"
#include "player/SongFacade.h"

using namespace tallisk;

namespace {

using Clock = std::chrono::steady_clock;

// Memory may settle during the first passes (allocator pools, the sound worker's stack);
// beyond that any growth is a leak. CPU time is noisier on a shared machine: each half is
// judged by its quietest pass, which a passing load does not raise.
constexpr double MEMORY_SLACK_KB = 1024;
constexpr double DEFAULT_CPU_GROWTH_LIMIT = 1.5;
constexpr auto POLL = std::chrono::milliseconds(20);

long residentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Pass {
    double songSeconds;  // the song's length
    double cpu;          // CPU seconds the pass took
    long residentKb;     // after the player was closed and opened again
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: song_soak SECONDS [SPEED [CPU_GROWTH_LIMIT]]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double speed = argc >= 3 ? std::atof(argv[2]) : 1.0;
    const double cpuGrowthLimit = argc >= 4 ? std::atof(argv[3]) : DEFAULT_CPU_GROWTH_LIMIT;
    if (!(seconds > 0) || !(speed > 0)) {
        std::fprintf(stderr, "song_soak: SECONDS and SPEED must be positive\n");
        return 2;
    }
    VirtualRing device;
    device.followClock(speed);
    SoundStream stream(device);

    std::vector<Pass> passes;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        const double cpuStart = cpuSeconds();
        const Clock::time_point started = Clock::now();
        if (!songOpen(embeddedSongImage(), 0, stream)) {
            std::fprintf(stderr, "song_soak: the virtual device did not open\n");
            return 1;
        }
        songPlay(0);
        while (songIsPlaying() && Clock::now() < end)
            std::this_thread::sleep_for(POLL);
        const bool whole = !songIsPlaying();
        const double played = double(songPlayer().lengthFrames) / DEFAULT_SAMPLE_RATE;
        songClose();
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        if (!whole)
            break;  // a pass cut short by the deadline says nothing of its CPU time
        passes.push_back({played, cpuSeconds() - cpuStart, residentKb()});
        const Pass& p = passes.back();
        std::printf("pass %zu: %.1f s of song in %.1f s, CPU %.4f s per song second, resident %ld KB\n",
                    passes.size(), p.songSeconds, wall, p.cpu / p.songSeconds, p.residentKb);
        std::fflush(stdout);
    }
    if (passes.size() < 3) {
        std::fprintf(stderr, "song_soak: %zu whole passes; at least 3 are needed to see a trend\n", passes.size());
        return 1;
    }
    // The first pass warms up; the second is the memory's reference, and the CPU time of the
    // passes after it is compared half against half.
    const Pass& first = passes[1];
    const Pass& last = passes.back();
    long peak = 0;
    for (size_t i = 1; i < passes.size(); ++i)
        peak = std::max(peak, passes[i].residentKb);
    const auto cpuPerSecond = [&](size_t from, size_t to) {
        double least = passes[from].cpu / passes[from].songSeconds;
        for (size_t i = from + 1; i < to; ++i)
            least = std::min(least, passes[i].cpu / passes[i].songSeconds);
        return least;
    };
    const size_t middle = 1 + (passes.size() - 1) / 2;
    const double firstCpu = cpuPerSecond(1, middle), lastCpu = cpuPerSecond(middle, passes.size());
    std::printf("%zu passes: resident %ld KB after pass 2, %ld KB at the end (peak %ld); CPU per song second "
                "%.4f in the first half's quietest pass, %.4f in the second's (ratio %.2f)\n",
                passes.size(), first.residentKb, last.residentKb, peak, firstCpu, lastCpu, lastCpu / firstCpu);
    bool ok = true;
    if (double(peak - first.residentKb) > MEMORY_SLACK_KB) {
        std::fprintf(stderr, "song_soak: resident memory grew by %ld KB\n", peak - first.residentKb);
        ok = false;
    }
    if (lastCpu > firstCpu * cpuGrowthLimit) {
        std::fprintf(stderr, "song_soak: CPU time per song second grew %.2f times\n", lastCpu / firstCpu);
        ok = false;
    }
    return ok ? 0 : 1;
}
