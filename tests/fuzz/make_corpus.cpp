// Writes the fuzzer's seed images into the folder named on the command line.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data/DemoSong.h"
#include "player/ImageBuilder.h"

using namespace tallisk;

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& image)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];

    ImageBuilder empty;
    ImageBuilder tempo;
    tempo.endTick = 400;
    tempo.tempo(0, 428571).tempo(0, 250000).tempo(96, 600000, 3, 4, 8);
    tempo.note(0, 0, 60, 100).note(0, 96, 60, 0).note(0, 96, 64, 90).note(0, 300, 64, 0);

    ImageBuilder streams;
    streams.endTick = 200;
    streams.patches.push_back(makePatch({7, 127, 59, 1, 0, 20}));
    for (int c : {0, 5, 15}) {
        streams.program(c, 0, 1).program(c, 0, 0).bend(c, 0, 0, 64).bend(c, 10, 5, 70);
        for (int k = 1; k <= 7; ++k)
            streams.controller(c, k, uint32_t(k * 3), uint8_t(k * 10));
        streams.note(c, 0, 60, 1).note(c, 0, 67, 1).note(c, 50, 60, 0).note(c, 200, 67, 0);
    }
    streams.speechTexts = {"hh ah _ l ow", "!", "s iy 2 n"};

    std::vector<uint8_t> built[3];
    std::string error;
    for (int i = 0; i < 3; ++i)
        if (!(i == 0 ? empty : i == 1 ? tempo : streams).build(built[i], error)) {
            std::fprintf(stderr, "make_corpus: %s\n", error.c_str());
            return 1;
        }
    const std::pair<const char*, std::vector<uint8_t>> images[] = {
        {"empty.song", built[0]},
        {"tempo.song", built[1]},
        {"streams.song", built[2]},
        {"demo.song", buildDemoSong()},
    };
    for (const auto& [name, image] : images)
        if (!write(folder + "/" + name, image)) {
            std::fprintf(stderr, "make_corpus: cannot write %s/%s\n", folder.c_str(), name);
            return 1;
        }
    return 0;
}
