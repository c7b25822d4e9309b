// Compares what a sound server's monitor recorded of a live playback with renders of the same
// song: compare_live [--rate HZ] [--edge FRAMES] RECORDING.raw FLOAT.wav PCM16.wav, or
// compare_live --sound RECORDING.raw. The recording is raw 16-bit stereo at HZ (44100 unless
// told) that starts with silence before the song. The last FRAMES frames (none unless told)
// are left out: a live rate converter hears the song's tail after its end, a file's hears
// silence.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr float LIVE_SCALE = 32768.0f;
constexpr long LIVE_CLAMP = 32600;
constexpr double FILE_SCALE = 32767.0;
constexpr int SOUND_THRESHOLD = 1000;  // a recording holds sound once a sample gets this loud

bool readBytes(const char* path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t expectedRate = 44100;

// The data chunk of a stereo WAV file at expectedRate in the given format.
bool wavData(const char* path, uint16_t formatTag, uint16_t bits, std::vector<uint8_t>& data)
{
    std::vector<uint8_t> file;
    if (!readBytes(path, file) || file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool formatOk = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = u32(&file[at + 4]);
        const uint8_t* body = &file[at + 8];
        if (at + 8 + size > file.size())
            return false;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16)
            formatOk = u16(body) == formatTag && u16(body + 2) == 2 && u32(body + 4) == expectedRate && u16(body + 14) == bits;
        if (std::memcmp(&file[at], "data", 4) == 0) {
            data.assign(body, body + size);
            return formatOk;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

template <typename T>
std::vector<T> samplesOf(const std::vector<uint8_t>& bytes)
{
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

long liveSample(float x)
{
    long v = std::lrintf(x * LIVE_SCALE);
    return v < -LIVE_CLAMP ? -LIVE_CLAMP : v > LIVE_CLAMP ? LIVE_CLAMP : v;
}

// The live samples that a float which the file wrote as p can have become.
void liveRangeOfFileSample(int p, long& low, long& high)
{
    auto clamp = [](double v) { return long(v < -LIVE_CLAMP ? -LIVE_CLAMP : v > LIVE_CLAMP ? LIVE_CLAMP : v); };
    low = clamp(std::floor((p - 0.5) * LIVE_SCALE / FILE_SCALE));
    high = clamp(std::ceil((p + 0.5) * LIVE_SCALE / FILE_SCALE));
}

size_t firstSounding(const std::vector<long>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0)
            return i / 2;
    return samples.size();
}

int checkSound(const char* recordingPath)
{
    std::vector<uint8_t> bytes;
    if (!readBytes(recordingPath, bytes))
        return std::fprintf(stderr, "compare_live: cannot read %s\n", recordingPath), 2;
    int peak = 0;
    for (int16_t v : samplesOf<int16_t>(bytes))
        peak = std::max(peak, std::abs(int(v)));
    std::printf("%s: %zu frames, peak %d\n", recordingPath, bytes.size() / 4, peak);
    return peak >= SOUND_THRESHOLD ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--sound") == 0)
        return checkSound(argv[2]);
    size_t edge = 0;
    while (argc > 2 && (std::strcmp(argv[1], "--rate") == 0 || std::strcmp(argv[1], "--edge") == 0)) {
        const unsigned long value = std::strtoul(argv[2], nullptr, 10);
        if (argv[1][2] == 'r')
            expectedRate = uint32_t(value);
        else
            edge = value;
        argc -= 2;
        argv += 2;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: compare_live [--rate HZ] [--edge FRAMES] RECORDING.raw FLOAT.wav PCM16.wav | "
                             "compare_live --sound RECORDING.raw\n");
        return 2;
    }
    std::vector<uint8_t> recordingBytes, floatBytes, pcmBytes;
    if (!readBytes(argv[1], recordingBytes))
        return std::fprintf(stderr, "compare_live: cannot read %s\n", argv[1]), 2;
    if (!wavData(argv[2], 3, 32, floatBytes) || !wavData(argv[3], 1, 16, pcmBytes))
        return std::fprintf(stderr, "compare_live: %s or %s is not the WAV file expected\n", argv[2], argv[3]), 2;
    const std::vector<int16_t> recordingSamples = samplesOf<int16_t>(recordingBytes);
    const std::vector<float> rendered = samplesOf<float>(floatBytes);
    const std::vector<int16_t> pcm = samplesOf<int16_t>(pcmBytes);
    if (rendered.size() != pcm.size() || rendered.empty())
        return std::fprintf(stderr, "compare_live: the two renders differ in length or are empty\n"), 2;

    const std::vector<long> recording(recordingSamples.begin(), recordingSamples.end());
    std::vector<long> expected(rendered.size());
    for (size_t i = 0; i < rendered.size(); ++i)
        expected[i] = liveSample(rendered[i]);
    const size_t frames = expected.size() / 2;
    const size_t recordedStart = firstSounding(recording), renderedStart = firstSounding(expected);
    if (renderedStart == frames)
        return std::fprintf(stderr, "compare_live: the render is silent\n"), 2;
    if (recordedStart * 2 >= recording.size()) {
        std::printf("FAIL: the recording (%zu frames) is silent\n", recording.size() / 2);
        return 1;
    }
    if (recordedStart < renderedStart) {
        std::printf("FAIL: the recording sounds %zu frames before the song could\n", renderedStart - recordedStart);
        return 1;
    }
    const size_t offset = recordedStart - renderedStart;
    if ((offset + frames) * 2 > recording.size()) {
        std::printf("FAIL: the recording ends %zu frames before the song\n", offset + frames - recording.size() / 2);
        return 1;
    }

    size_t liveMismatches = 0, fileMismatches = 0;
    const size_t compared = 2 * (frames > edge ? frames - edge : 0);
    for (size_t i = 0; i < compared; ++i) {
        const long got = recording[2 * offset + i];
        if (got != expected[i] && liveMismatches++ < 10)
            std::printf("  frame %zu %s: recorded %ld, live conversion of the float render %ld\n", i / 2,
                        i % 2 ? "right" : "left", got, expected[i]);
        long low, high;
        liveRangeOfFileSample(pcm[i], low, high);
        if ((got < low || got > high) && fileMismatches++ < 10)
            std::printf("  frame %zu %s: recorded %ld, 16-bit render %d allows %ld to %ld\n", i / 2,
                        i % 2 ? "right" : "left", got, int(pcm[i]), low, high);
    }
    std::printf("%zu frames of the song compared, starting %zu frames (%.3f s) into the recording: "
                "%zu differ from the float render, %zu from the 16-bit render\n",
                compared / 2, offset, offset / double(expectedRate), liveMismatches, fileMismatches);
    if (liveMismatches != 0 || fileMismatches != 0) {
        std::printf("FAIL\n");
        return 1;
    }
    return 0;
}
