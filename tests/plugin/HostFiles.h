// What the tests' plugin hosts read and write: timed MIDI, whole files, and the state that
// names a bank in the plugin's own layout. Each host defines fail(), which does not return.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

[[noreturn]] void fail(const std::string& what);

struct TimedMidi {
    uint32_t frame;
    uint8_t bytes[3];
};

// One message a line: its frame, then its bytes in hex.
inline std::vector<TimedMidi> readTimedMidi(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::vector<TimedMidi> events;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TimedMidi e{};
        fields >> e.frame;
        unsigned byte = 0;
        for (int i = 0; i < 3 && (fields >> std::hex >> byte); ++i)
            e.bytes[i] = uint8_t(byte);
        events.push_back(e);
    }
    return events;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out)
        fail("cannot write " + path);
}

// The plugin's own state layout: the bank's key and value, each ended by a zero byte.
inline std::vector<uint8_t> bankState(const std::string& path)
{
    const std::string fields[] = {"__dpf_state_begin__", "bank", path, "__dpf_state_end__"};
    std::vector<uint8_t> out;
    for (const std::string& f : fields) {
        out.insert(out.end(), f.begin(), f.end());
        out.push_back(0);
    }
    out.push_back(0xFE);
    out.push_back(0);
    return out;
}
