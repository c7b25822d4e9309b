// The share of the voice lanes each stage's passes fill over a whole song (the embedded one or
// a song image file), rendered frame by frame on one thread. Built only with SONG_LANE_STATS,
// whose counters the normal build does not have.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"
#include "synth/voice/VoiceLanes.h"

using namespace tallisk;

int main(int argc, char** argv)
{
    std::vector<uint8_t> file;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
        if (file.empty()) {
            std::fprintf(stderr, "lane_occupancy: cannot read %s\n", argv[1]);
            return 1;
        }
    }
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(file.empty() ? embeddedSongImage() : file.data(), DEFAULT_SAMPLE_RATE, error)) {
        std::fprintf(stderr, "lane_occupancy: %s\n", error.c_str());
        return 1;
    }
    const uint32_t frame = uint32_t(player->synth.getFrameLength(DEFAULT_SAMPLE_RATE));
    std::vector<float> block(2 * size_t(frame));
    VoiceLanes::occupancy = {};
    player->play(0);
    for (uint32_t done = 0; done < player->lengthFrames; done += frame)
        player->render(block.data(), frame, 0);
    player->stop(0);

    const LaneOccupancy& o = VoiceLanes::occupancy;
    uint64_t oscPasses = 0, oscLanes = 0;
    std::printf("%-16s %12s %8s\n", "stage", "passes", "filled");
    for (int s = 0; s < LaneOccupancy::STAGES; ++s) {
        if (s <= LaneOccupancy::FM) {
            oscPasses += o.passes[s];
            oscLanes += o.lanes[s];
        }
        const double filled = o.passes[s] ? double(o.lanes[s]) / double(LANES * o.passes[s]) : 0.0;
        std::printf("%-16s %12llu %7.1f%%\n", LaneOccupancy::NAMES[s], (unsigned long long)o.passes[s], 100.0 * filled);
    }
    std::printf("%-16s %12llu %7.1f%%\n", "oscillators", (unsigned long long)oscPasses,
                oscPasses ? 100.0 * double(oscLanes) / double(LANES * oscPasses) : 0.0);
    return 0;
}
