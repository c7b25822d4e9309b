// Writes the demonstration song image to the file named on the command line.
#include <cstdio>
#include <fstream>
#include <string>

#include "data/DemoSong.h"

namespace tallisk {


}  // namespace tallisk

using namespace tallisk;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_image OUTPUT\n");
        return 2;
    }
    std::vector<uint8_t> image = buildDemoSong();
    // Written aside and renamed, so that an interrupted build leaves no half image.
    std::string temporary = std::string(argv[1]) + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "make_demo_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
