// Writes the sound output's test song image: make_live_image OUTPUT SECONDS.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/audio/LiveTestSong.h"

using namespace tallisk;

int main(int argc, char** argv)
{
    const double seconds = argc == 3 ? std::atof(argv[2]) : 0.0;
    if (!(seconds >= 1.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "usage: make_live_image OUTPUT SECONDS (1 to 600)\n");
        return 2;
    }
    const std::vector<uint8_t> image = liveTestSong(seconds);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_live_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
