// Golden renders: the one render loop, the stored record of a render (its hash and a hash per
// block and side), and the report of where a render first differs from it.
//
// A record line reads `name hash blockFrames left0 right0 left1 right1 ...`. A passing check
// leaves the render in the reference folder (outside the sources), so that a later failing one
// can name the first differing sample and its expected value; without a reference the block
// hashes still give the first differing block and side.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player/SongPlayer.h"
#include "tests/player/SampleHash.h"

using namespace tallisk;

// Uneven pieces, as a sound device would ask for them; `frames` stereo frames from the start.
inline std::vector<float> renderGolden(SongPlayer& player, uint32_t frames)
{
    player.play(0);
    std::vector<float> out(2 * size_t(frames));
    uint32_t done = 0, piece = 100;
    while (done < frames) {
        const uint32_t n = std::min(piece, frames - done);
        player.render(out.data() + 2 * size_t(done), n, 0);
        done += n;
        piece = piece * 7 % 1000 + 1;
    }
    return out;
}

// renderGolden with `threads` threads sharing each frame.
inline std::vector<float> renderGolden(SongPlayer& player, uint32_t frames, int threads)
{
    FrameWorkers workers(threads);
    workers.shareEveryFrame();
    player.synth.setWorkers(&workers);
    std::vector<float> out = renderGolden(player, frames);
    player.synth.setWorkers(nullptr);
    return out;
}

// The thread counts every render must give the same samples on besides the plain one: an
// odd count that splits the channels unevenly, the benchmark's four, and more threads than
// most frames have channels with voices.
constexpr int GOLDEN_THREAD_COUNTS[] = {2, 3, 4, 8};

struct GoldenRecord {
    std::string hash;  // sampleHash of the whole render, in hex
    uint32_t blockFrames = 0;
    std::vector<uint32_t> blockHashes;  // per block: left, then right
};

inline std::string hexHash(uint64_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// FNV-1a over one side of frames [first, first + count), folded to 32 bits.
inline uint32_t sideHash(const std::vector<float>& samples, size_t first, size_t count, int side)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t f = first; f < first + count; ++f) {
        uint32_t bits;
        std::memcpy(&bits, &samples[2 * f + size_t(side)], 4);
        for (int i = 0; i < 4; ++i) {
            hash ^= (bits >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return uint32_t(hash ^ hash >> 32);
}

inline GoldenRecord recordOf(const std::vector<float>& samples, uint32_t blockFrames)
{
    GoldenRecord record{hexHash(sampleHash(samples)), blockFrames, {}};
    const size_t frames = samples.size() / 2;
    for (size_t first = 0; first < frames; first += blockFrames) {
        const size_t count = std::min<size_t>(blockFrames, frames - first);
        record.blockHashes.push_back(sideHash(samples, first, count, 0));
        record.blockHashes.push_back(sideHash(samples, first, count, 1));
    }
    return record;
}

inline std::string formatRecord(const std::string& name, const GoldenRecord& record)
{
    std::ostringstream out;
    out << name << ' ' << record.hash << ' ' << record.blockFrames << std::hex;
    for (uint32_t h : record.blockHashes)
        out << ' ' << h;
    out << '\n';
    return out.str();
}

inline std::map<std::string, GoldenRecord> readRecords(const std::string& path)
{
    std::map<std::string, GoldenRecord> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        GoldenRecord record;
        if (!(fields >> name >> record.hash))
            continue;
        fields >> record.blockFrames >> std::hex;
        for (uint32_t h; fields >> h;)
            record.blockHashes.push_back(h);
        records[name] = record;
    }
    return records;
}

inline std::string describeSample(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (bits 0x%08x)", double(x), unsigned(bits));
    return text;
}

inline const char* sideName(size_t index) { return index % 2 == 0 ? "left" : "right"; }

// Null when `samples` are the recorded ones; otherwise where they first differ: the sample,
// its frame and side, and both values when `reference` (the recorded render) is given, else
// the first block whose hashes differ.
inline std::optional<std::string> goldenDifference(const std::vector<float>& samples, const GoldenRecord& record,
                                                   const std::vector<float>* reference)
{
    if (hexHash(sampleHash(samples)) == record.hash)
        return std::nullopt;
    std::ostringstream out;
    if (reference != nullptr && reference->size() == samples.size()) {
        size_t first = samples.size(), differing = 0;
        double largest = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::memcmp(&samples[i], &(*reference)[i], 4) == 0)
                continue;
            first = std::min(first, i);
            ++differing;
            largest = std::max(largest, std::fabs(double(samples[i]) - double((*reference)[i])));
        }
        out << "first difference at frame " << first / 2 << ", " << sideName(first) << ": "
            << describeSample(samples[first]) << ", expected " << describeSample((*reference)[first]) << "; "
            << differing << " of " << samples.size() << " samples differ, the largest by " << largest;
        return out.str();
    }
    const GoldenRecord now = recordOf(samples, record.blockFrames);
    if (record.blockFrames == 0 || now.blockHashes.size() != record.blockHashes.size()) {
        out << "the hash is " << now.hash << ", recorded " << record.hash << " (no block hashes to compare)";
        return out.str();
    }
    for (size_t b = 0; b < now.blockHashes.size(); b += 2) {
        const bool left = now.blockHashes[b] != record.blockHashes[b];
        const bool right = now.blockHashes[b + 1] != record.blockHashes[b + 1];
        if (!left && !right)
            continue;
        const size_t first = b / 2 * record.blockFrames;
        const size_t last = std::min(first + record.blockFrames, samples.size() / 2) - 1;
        out << "first difference in frames " << first << ".." << last << ", "
            << (left && right ? "both sides" : left ? "left" : "right") << " (no reference render to name the sample)";
        return out.str();
    }
    out << "the hash is " << now.hash << ", recorded " << record.hash << ", yet every block hash matches";
    return out.str();
}

// The check every golden test makes. A match leaves the render in `referenceDir` as `name`;
// a mismatch compares with the reference left there, if it is still the recorded render.
inline std::optional<std::string> checkGolden(const std::string& name, const std::vector<float>& samples,
                                              const GoldenRecord& record, const std::string& referenceDir)
{
    const std::filesystem::path path = std::filesystem::path(referenceDir) / (name + ".f32");
    const size_t bytes = samples.size() * sizeof(float);
    if (hexHash(sampleHash(samples)) == record.hash) {
        std::error_code error;
        std::filesystem::create_directories(referenceDir, error);
        // Written whole under another name first: a reader never meets half a reference.
        const std::filesystem::path part = path.string() + ".part";
        std::ofstream(part, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
        std::filesystem::rename(part, path, error);
        return std::nullopt;
    }
    std::vector<float> reference(samples.size());
    std::ifstream in(path, std::ios::binary);
    const bool read = in.read(reinterpret_cast<char*>(reference.data()), std::streamsize(bytes)).gcount() ==
                      std::streamsize(bytes);
    const bool recorded = read && hexHash(sampleHash(reference)) == record.hash;
    return name + ": " + *goldenDifference(samples, record, recorded ? &reference : nullptr);
}
