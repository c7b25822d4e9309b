// WAV files: the sample conversion, the header of a song of known length, progress, the
// safe replacement of an existing file, write errors on a full disk, and files read back
// by an independent reader (sox).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "player/WavWriter.h"
#include "tests/TestFiles.h"
#include "tests/player/PlayerFixtures.h"
#include "synth/SynthProbe.h"

using namespace tallisk;

namespace {

// What sox reads from a file, as raw samples of the given type ("s16" or "f32"), after
// the given sox effects.
template <class T>
std::vector<T> soxSamples(const std::string& path, const char* type, const std::string& effects = "")
{
    CommandRun run = runCommand("sox '" + path + "' -t " + type + " - " + effects);
    EXPECT_EQ(run.status, 0) << "sox is needed (make deps): " << run.err;
    EXPECT_EQ(run.err, "");  // not even a warning
    std::vector<T> samples(run.out.size() / sizeof(T));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(T));
    return samples;
}

std::string soxi(const std::string& path, const char* option)
{
    CommandRun run = runCommand(std::string("soxi ") + option + " '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(WavWriter, PcmConversionRoundsToEvenAndClampsSymmetrically)
{
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        int16_t v;
    };
    const Case cases[] = {
        {1.0f, 32767},   {-1.0f, -32767},  {1.5f, 32767},  {-2.0f, -32767}, {0.5f, 16384},
        {-0.5f, -16384}, {0.0f, 0},        {-0.0f, 0},     {1.0f / 32767.0f, 1},
        {INF, 32767},    {-INF, -32767},   {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // ±0.5 scale to the ties ±16383.5, which go to the even ±16384.
    for (const Case& c : cases)
        EXPECT_EQ(pcmSample(c.x), c.v) << c.x;

    // The block conversion gives the same bytes at every offset, so that each case lands in
    // every position of the vector part and in the tail.
    std::vector<float> block;
    for (int r = 0; r < 3; ++r)
        for (const Case& c : cases)
            block.push_back(c.x);
    for (int k = 0; k < 200; ++k)
        block.push_back(float(k - 100) * 0.0137f + 0.5f / 32767.0f);
    for (uint32_t start = 0; start < 8; ++start) {
        const uint32_t count = uint32_t(block.size()) - start;
        std::vector<uint8_t> bytes(2 * count);
        pcmSamples(block.data() + start, bytes.data(), count);
        for (uint32_t i = 0; i < count; ++i) {
            const int16_t v = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
            ASSERT_EQ(v, pcmSample(block[start + i])) << start << " " << i;
        }
    }
}

struct ProgressLog {
    std::vector<float> fractions;
    SongPlayer* player = nullptr;
    bool playingDuringRender = false;
    static void report(void* context, float fraction)
    {
        auto* log = static_cast<ProgressLog*>(context);
        log->fractions.push_back(fraction);
        log->playingDuringRender |= log->player->isPlaying() || log->player->ready != 0;
    }
};

TEST(RenderToFile, HeaderSizesAndProgressOfAKnownLength)
{
    // Events at tick 100 and tick 400: 300 ticks, 59062 frames. The 100 ticks before the
    // first event are not written, so the first frame of the file is the first event's.
    OpenedSong s(spanSong(100, 400));
    SongPlayer& p = *s.player;
    ProgressLog log{{}, &p};
    FileRenderOptions options;
    options.progress = ProgressLog::report;
    options.progressContext = &log;
    ScratchDirectory scratch("wav_known");
    const std::string path = scratch.path + "/song.wav";
    std::string error;
    ASSERT_TRUE(p.renderToFile(path.c_str(), options, error)) << error;

    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 44u + 59062u * 4);
    const unsigned char header[44] = {
        'R', 'I', 'F', 'F', 0xFC, 0x9A, 0x03, 0x00, 'W', 'A', 'V', 'E',  // 236284
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,                      // PCM, stereo
        0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 4, 0, 16, 0,      // 44100, 176400
        'd', 'a', 't', 'a', 0xD8, 0x9A, 0x03, 0x00,                       // 236248
    };
    EXPECT_EQ(bytes.substr(0, 44), std::string(reinterpret_cast<const char*>(header), 44));

    // Pieces end every 5512 frames and at the last event; the fraction is the bytes written
    // against the length in whole seconds (1000 ms), so it ends above 1.0.
    std::vector<float> expected;
    for (uint32_t frames = 5512; frames < 59062; frames += 5512)
        expected.push_back(float(double(frames * 4) * (1000.0 / (double(1000 * 4) * 44100.0))));
    expected.push_back(float(236248.0 * (1000.0 / (4000.0 * 44100.0))));
    EXPECT_EQ(log.fractions, expected);
    EXPECT_NEAR(log.fractions.back(), 1.339274, 1e-6);
    EXPECT_FALSE(log.playingDuringRender);

    // Ended, ready and rewound for the next run.
    EXPECT_EQ(p.sequencer.state, STATE_ENDED);
    EXPECT_EQ(p.ready, 1u);
    EXPECT_EQ(p.sequencer.currentTick, 0u);
    EXPECT_FALSE(p.isPlaying());
    // The file render skipped the meters; the live render measures them again.
    EXPECT_FALSE(SynthProbe::state(p.synth).metersOff);
}

TEST(RenderToFile, AnyNumberOfThreadsWritesTheSameFile)
{
    OpenedSong s(spanSong(100, 400));
    SongPlayer& p = *s.player;
    ScratchDirectory scratch("wav_threads");
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
        FileRenderOptions options;
        options.threads = i == 0 ? 1 : 3;
        files[i] = scratch.path + "/song" + std::to_string(i) + ".wav";
        std::string error;
        ASSERT_TRUE(p.renderToFile(files[i].c_str(), options, error)) << error;
        // The workers end with the render: the live render after it runs on one thread.
        EXPECT_EQ(p.synth.workers(), nullptr);
    }
    EXPECT_EQ(readFile(files[0]), readFile(files[1]));
}

TEST(RenderToFile, ASongShorterThanASecondReportsItsFrames)
{
    OpenedSong s(tickSong(0, 10));
    ASSERT_EQ(s.player->lengthMs, 0u);
    ProgressLog log{{}, s.player.get()};
    FileRenderOptions options;
    options.progress = ProgressLog::report;
    options.progressContext = &log;
    ScratchDirectory scratch("wav_short");
    const std::string path = scratch.path + "/short.wav";
    std::string error;
    ASSERT_TRUE(s.player->renderToFile(path.c_str(), options, error)) << error;
    // A piece per tick, measured against the song's 1960 frames.
    std::vector<float> expected;
    for (uint32_t frames = 196; frames <= 1960; frames += 196)
        expected.push_back(float(double(frames * 4) / (4.0 * 1960.0)));
    EXPECT_EQ(log.fractions, expected);
    EXPECT_EQ(log.fractions.back(), 1.0f);
    EXPECT_EQ(readFile(path).size(), 44u + 1960u * 4);
}

TEST(RenderToFile, ReplacesAnExistingFileOnlyWhenComplete)
{
    OpenedSong s(spanSong(100, 400));
    SongPlayer& p = *s.player;
    ScratchDirectory scratch("wav_replace");
    const std::string& directory = scratch.path;
    const std::string path = directory + "/song.wav";
    const std::string old(300000, 'x');

    // A file-size limit stands for a full disk; the write error must come back as an error,
    // so the limit's signal is ignored. In a child, so that the limit stays there.
    writeFile(path, old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool written = p.renderToFile(path.c_str(), {}, error);
        const bool told = error == path + ": write failed: File too large";
        if (!told)
            std::fprintf(stderr, "error: %s\n", error.c_str());
        _exit(written ? 1 : !told ? 2 : p.ready != 1 || p.sequencer.state != STATE_STOPPED ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"song.wav"});

    // Files the render cannot make: nothing is left behind and the player is stopped and ready.
    struct Case {
        std::string path;
        std::string error;
    };
    ASSERT_EQ(mkdir((directory + "/folder.wav").c_str(), 0755), 0);
    const Case failures[] = {
        {directory + "/missing/song.wav", directory + "/missing/song.wav: cannot create: No such file or directory"},
        {directory + "/folder.wav", directory + "/folder.wav: cannot replace: Is a directory"},
    };
    for (const Case& c : failures) {
        std::string error;
        p.play(0);
        EXPECT_FALSE(p.renderToFile(c.path.c_str(), {}, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(p.ready, 1u);
        EXPECT_EQ(p.sequencer.state, STATE_STOPPED);
    }
    EXPECT_EQ(scratch.entries().size(), 2u);

    // Success replaces the file whole, keeping its mode.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(p.renderToFile(path.c_str(), {}, error)) << error;
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_size, 44 + 59062 * 4);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(scratch.entries().size(), 2u);
}

TEST(WavWriter, SoxReadsBackPcmAndFloatAt48000)
{
    const std::vector<float> samples = {1.0f, -1.0f, 1.5f, -2.0f, 0.5f, -0.5f, 0.25f, -3.0e-5f, 0.1f, -0.999f};
    const uint32_t frames = uint32_t(samples.size() / 2);
    ScratchDirectory scratch("wav_sox");
    const std::string& directory = scratch.path;

    const std::string pcmPath = directory + "/pcm.wav";
    WavWriter pcm;
    ASSERT_TRUE(pcm.create(pcmPath, 48000, WavSampleFormat::Pcm16, frames, frames)) << pcm.error();
    ASSERT_TRUE(pcm.write(samples.data(), frames - 2));
    ASSERT_TRUE(pcm.write(samples.data() + 2 * (frames - 2), 2));
    ASSERT_TRUE(pcm.finish()) << pcm.error();
    std::vector<int16_t> expected;
    for (float x : samples)
        expected.push_back(pcmSample(x));
    EXPECT_EQ(soxSamples<int16_t>(pcmPath, "s16"), expected);
    EXPECT_EQ(soxi(pcmPath, "-r"), "48000\n");
    EXPECT_EQ(soxi(pcmPath, "-c"), "2\n");
    EXPECT_EQ(soxi(pcmPath, "-s"), std::to_string(frames) + "\n");
    EXPECT_EQ(soxi(pcmPath, "-e"), "Signed Integer PCM\n");

    // Float samples go out unclamped, bit for bit. sox clips what lies beyond ±1 and carries
    // the rest to about 2^-24 of full scale, so it is asked only for those.
    const std::string floatPath = directory + "/float.wav";
    WavWriter out;
    ASSERT_TRUE(out.create(floatPath, 48000, WavSampleFormat::Float32, frames, frames)) << out.error();
    ASSERT_TRUE(out.write(samples.data(), frames));
    ASSERT_TRUE(out.finish()) << out.error();
    const std::string bytes = readFile(floatPath);
    ASSERT_EQ(bytes.size(), FLOAT_HEADER_SIZE + 8 * frames);
    EXPECT_EQ(std::memcmp(bytes.data() + FLOAT_HEADER_SIZE, samples.data(), 8 * frames), 0);
    EXPECT_EQ(soxi(floatPath, "-r"), "48000\n");
    EXPECT_EQ(soxi(floatPath, "-s"), std::to_string(frames) + "\n");
    EXPECT_EQ(soxi(floatPath, "-e"), "Floating Point PCM\n");
    const std::vector<float> read = soxSamples<float>(floatPath, "f32", "trim 2s");
    ASSERT_EQ(read.size(), samples.size() - 4);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_NEAR(read[i], samples[i + 4], 1e-7) << i;

    // A whole song rendered at 48000 Hz with a tail, read back by sox.
    OpenedSong s(spanSong(100, 400), 48000);
    FileRenderOptions options;
    options.format = WavSampleFormat::Float32;
    options.tailFrames = 4800;
    const std::string songPath = directory + "/song.wav";
    std::string error;
    ASSERT_TRUE(s.player->renderToFile(songPath.c_str(), options, error)) << error;
    EXPECT_EQ(soxi(songPath, "-r"), "48000\n");
    EXPECT_EQ(soxi(songPath, "-s"), std::to_string(64285 + 4800) + "\n");
    EXPECT_EQ(soxSamples<float>(songPath, "f32").size(), 2u * (64285 + 4800));
}

} // namespace

namespace {

TEST(RenderToFile, AFifoGetsTheSameBytesAsAFile)
{
    OpenedSong s(spanSong(100, 400));
    ScratchDirectory scratch("wav_fifo");
    const std::string file = scratch.path + "/song.wav", fifo = scratch.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (WavSampleFormat format : {WavSampleFormat::Pcm16, WavSampleFormat::Float32}) {
        FileRenderOptions options;
        options.format = format;
        options.tailFrames = 1000;
        std::string error;
        ASSERT_TRUE(s.player->renderToFile(file.c_str(), options, error)) << error;
        std::string heard;
        std::thread reader([&] { heard = readFile(fifo); });
        EXPECT_TRUE(s.player->renderToFile(fifo.c_str(), options, error)) << error;
        reader.join();
        EXPECT_EQ(heard, readFile(file));
    }
}

TEST(WavWriter, ALengthBeyondTheFormatIsRefusedBeforeTheFileIsOpened)
{
    struct Case {
        WavSampleFormat format;
        uint64_t frames;
        bool fits;
    };
    // 4 GiB less the header's 8 size-counted bytes.
    const Case cases[] = {
        {WavSampleFormat::Pcm16, (0xFFFFFFFFull - 36) / 4, true},
        {WavSampleFormat::Pcm16, (0xFFFFFFFFull - 36) / 4 + 1, false},
        {WavSampleFormat::Float32, (0xFFFFFFFFull - 50) / 8, true},
        {WavSampleFormat::Float32, (0xFFFFFFFFull - 50) / 8 + 1, false},
        {WavSampleFormat::Pcm16, uint64_t(24) * 3600 * 96000, false},
    };
    ScratchDirectory scratch("wav_long");
    const std::string path = scratch.path + "/long.wav";
    writeFile(path, "old");
    for (const Case& c : cases) {
        EXPECT_EQ(wavLengthError(c.format, c.frames).empty(), c.fits) << c.frames;
        if (c.fits)
            continue;
        WavWriter writer;
        EXPECT_FALSE(writer.create(path, 44100, c.format, 4410, c.frames));
        EXPECT_EQ(writer.error().rfind(path + ": too long for a WAV file: " + std::to_string(c.frames) + " frames", 0),
                  0u)
            << writer.error();
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{"long.wav"});
        EXPECT_EQ(readFile(path), "old");
    }
}

} // namespace
