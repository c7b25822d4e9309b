// The whole-song benchmark: the time of songOpen on the embedded song (or a song image
// file) and of its parts, the mean number of voices sounding, then the song rendered to a
// WAV file several times on one thread; prints the median real-time factor and the peak
// resident memory as `key value` lines for bench/song-bench.sh.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"

using namespace tallisk;

namespace {

constexpr int OPEN_RUNS = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return 0.0;
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: song_render_bench OUT.wav [RUNS [SONG]]\n");
        return 2;
    }
    const char* wav = argv[1];
    const int runs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    std::vector<uint8_t> file;
    if (argc > 3) {
        std::ifstream in(argv[3], std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
        if (file.empty()) {
            std::fprintf(stderr, "song_render_bench: cannot read %s\n", argv[3]);
            return 1;
        }
    }
    const uint8_t* image = file.empty() ? embeddedSongImage() : file.data();
    auto player = std::make_unique<SongPlayer>();

    // songOpen: parse, synthesizer reset and length measurement. The first open also
    // touches the record's pages for the first time; the median is the steady cost.
    std::vector<double> openTimes;
    std::string error;
    for (int i = 0; i < OPEN_RUNS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!player->open(image, DEFAULT_SAMPLE_RATE, error)) {
            std::fprintf(stderr, "song_render_bench: %s\n", error.c_str());
            return 1;
        }
        openTimes.push_back(secondsSince(start));
    }
    // Its parts, each timed on its own: the image's layout, the synthesizer's start with the
    // song's patches, globals and texts, and the walk that measures the length.
    std::vector<double> parseTimes, resetTimes, measureTimes;
    for (int i = 0; i < OPEN_RUNS; ++i) {
        auto start = std::chrono::steady_clock::now();
        player->parse(image);
        parseTimes.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        player->reset();
        player->synth.setMeterMode(1);
        resetTimes.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        player->measureLength();
        measureTimes.push_back(secondsSince(start));
    }

    const double audioSeconds = double(player->lengthFrames) / DEFAULT_SAMPLE_RATE;
    // The voices in use, counted after each control frame of a live-style render.
    {
        const uint32_t frame = uint32_t(player->synth.getFrameLength(DEFAULT_SAMPLE_RATE));
        std::vector<float> block(2 * size_t(frame));
        uint64_t voiceFrames = 0, frames = 0;
        player->play(0);
        for (uint32_t done = 0; done < player->lengthFrames; done += frame) {
            player->render(block.data(), frame, 0);
            int32_t counts[NUM_CHANNELS + 1];
            player->synth.getVoiceCounts(counts);
            voiceFrames += uint64_t(counts[NUM_CHANNELS]);
            ++frames;
        }
        player->stop(0);
        std::printf("mean_voices %.1f\n", double(voiceFrames) / double(std::max<uint64_t>(frames, 1)));
    }
    std::vector<double> factors;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!player->renderToFile(wav, {}, error)) {
            std::fprintf(stderr, "song_render_bench: %s\n", error.c_str());
            return 1;
        }
        const double seconds = secondsSince(start);
        factors.push_back(audioSeconds / seconds);
        std::printf("run %d %.3f s %.2fx\n", i + 1, seconds, audioSeconds / seconds);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("audio_seconds %.3f\n", audioSeconds);
    std::printf("realtime_factor %.2f\n", median(factors));
    std::printf("peak_rss_mib %.1f\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("open_first_ms %.3f\n", openTimes.front() * 1000.0);
    std::printf("open_median_ms %.3f\n", median(openTimes) * 1000.0);
    std::printf("open_parse_ms %.3f\n", median(parseTimes) * 1000.0);
    std::printf("open_reset_ms %.3f\n", median(resetTimes) * 1000.0);
    std::printf("open_measure_ms %.3f\n", median(measureTimes) * 1000.0);
    return 0;
}
