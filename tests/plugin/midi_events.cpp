// Writes the song's MIDI file as timed events for clap_render: one message a line, its
// frame at RATE and its bytes in hex; prints the song's length in frames.
//   midi_events SONG.mid RATE EVENTS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/plugin/SequencedMidi.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: midi_events SONG.mid RATE EVENTS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uint64_t frames = 0;
    const std::vector<TimedMidi> events = sequencedMidi(file, uint32_t(std::atoi(argv[2])), &frames);
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "midi_events: cannot write %s\n", argv[3]);
        return 1;
    }
    for (const TimedMidi& e : events) {
        std::fprintf(out, "%llu", static_cast<unsigned long long>(e.frame));
        for (const uint8_t b : e.bytes)
            std::fprintf(out, " %02x", b);
        std::fprintf(out, "\n");
    }
    std::printf("%llu\n", static_cast<unsigned long long>(frames));
    return std::fclose(out) == 0 ? 0 : 1;
}
