// Cost of walking a song with the sequencer, the work of seeking and length measurement.
#include <benchmark/benchmark.h>

#include <vector>

#include "data/DemoSong.h"
#include "player/Sequencer.h"
#include "player/SongLoader.h"

using namespace tallisk;

static void BM_WalkDemoSong(benchmark::State& state)
{
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    loadSongImage(image.data(), image.size(), 44100, song);
    Sequencer seq;
    seq.sampleRate = 44100;
    uint64_t steps = 0;
    for (auto _ : state) {
        seq.reset(song);
        seq.state = STATE_PLAYING;
        uint64_t frames = 0;
        while (seq.state == STATE_PLAYING) {
            seq.step();
            ++steps;
            if (seq.state == STATE_PLAYING)
                frames += seq.nextInterval();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkDemoSong);
