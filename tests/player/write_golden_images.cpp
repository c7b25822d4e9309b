// Writes the golden renders' songs as image files, NAME.song in the folder given, so that a
// build that cannot link the tests (the WebAssembly one) can be held to the same songs.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/player/GoldenSongs.h"

using namespace tallisk;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_golden_images FOLDER\n");
        return 2;
    }
    for (const GoldenCase& c : CASES) {
        const std::vector<uint8_t> image = buildSong(c);
        const std::string path = std::string(argv[1]) + "/" + c.name + ".song";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "write_golden_images: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
