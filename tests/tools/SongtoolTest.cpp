// songtool as a user runs it: output on stdout, errors on stderr with a failing status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "data/DemoSong.h"
#include "player/SongLoader.h"
#include "player/ImageBuilder.h"
#include "player/StepTrace.h"
#include "synth/voice/Lfo.h"
#include "tests/synth/TestPatches.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// `prefix` goes before the program: a shell setting (`ulimit -f 16;`) or another user's
// identity; `program` stands in for the built songtool.
ToolRun songtool(const std::string& args, const std::string& prefix = "", const std::string& program = SONGTOOL)
{
    std::string errFile = testing::TempDir() + "songtool_stderr_" + std::to_string(getpid());
    std::string command = prefix + program + " " + args + " 2>" + errFile;
    ToolRun run{};
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.out.append(chunk, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::remove(errFile.c_str());
    return run;
}

std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

TEST(Songtool, InfoJsonDescribesTheDemoSong)
{
    ToolRun run = songtool(std::string("info --json ") + DEMO_IMAGE);
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json info = nlohmann::json::parse(run.out);

    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    LoadResult load = loadSongImage(image.data(), image.size(), 44100, song);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(info["timeDivision"], 96);
    EXPECT_EQ(info["endTick"], song.endTick);
    EXPECT_EQ(info["tempoEvents"].size(), 2u);
    EXPECT_EQ(info["tempoEvents"][1]["microsecondsPerQuarter"], 500000);
    ASSERT_EQ(info["channels"].size(), 16u);
    EXPECT_EQ(info["channels"][0]["notes"], song.channels[0].notes.count);
    EXPECT_EQ(info["channels"][1]["controllers"][6], 8);
    EXPECT_EQ(info["channels"][15]["programs"], 1);
    EXPECT_EQ(info["globalSize"], 23);
    EXPECT_EQ(info["patchCount"], 3);
    EXPECT_EQ(info["speechTexts"], nlohmann::json::array({"hh eh l ow _"}));
    EXPECT_EQ(info["lengthFrames"], load.lengthFrames);
    EXPECT_EQ(info["lengthMs"], load.lengthFrames * 1000 / 44100);
    // The player keeps whole seconds.
    EXPECT_EQ(info["player"]["lengthFrames"], load.lengthFrames);
    EXPECT_EQ(info["player"]["lengthMs"], load.lengthFrames / 44100 * 1000);

    ToolRun at48k = songtool(std::string("info --json --rate 48000 ") + DEMO_IMAGE);
    ASSERT_EQ(at48k.status, 0) << at48k.err;
    EXPECT_GT(nlohmann::json::parse(at48k.out)["lengthFrames"], info["lengthFrames"]);
}

TEST(Songtool, WithoutAnImageTheEmbeddedSongIsUsed)
{
    ToolRun info = songtool("info --json");
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json json = nlohmann::json::parse(info.out);
    EXPECT_GT(json["lengthFrames"], 44100u * 60);
    std::string mid = testing::TempDir() + "embedded_" + std::to_string(getpid()) + ".mid";
    ToolRun exported = songtool("export-midi -o " + mid);
    EXPECT_EQ(exported.status, 0) << exported.err;
    std::remove(mid.c_str());
    ToolRun trace = songtool("trace");
    EXPECT_EQ(trace.status, 0) << trace.err;
    EXPECT_EQ(trace.out.rfind("tick=", 0), 0u);
}

TEST(Songtool, TracePrintsEveryStep)
{
    ToolRun run = songtool(std::string("trace ") + DEMO_IMAGE);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    ASSERT_TRUE(loadSongImage(image.data(), image.size(), 44100, song).ok);
    std::string expected;
    for (const std::string& line : traceSong(song, 44100))
        expected += line + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(Songtool, RejectedImagesGiveOneErrorAndNoOutput)
{
    std::vector<uint8_t> image = buildDemoSong();
    image.resize(image.size() - 3);
    std::string truncated = writeTemp("truncated.song", image);
    for (std::string command : {"info", "info --json", "trace"}) {
        ToolRun run = songtool(command + " " + truncated);
        EXPECT_NE(run.status, 0) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("runs past the end of the image"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    ToolRun missing = songtool("info /nonexistent/song.img");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
    EXPECT_NE(songtool("").status, 0);
}

// A fresh directory that anybody may enter, removed afterwards.
struct ScratchDirectory {
    std::string path;

    explicit ScratchDirectory(const std::string& name)
        : path(testing::TempDir() + "songtool_" + name + "_" + std::to_string(getpid()))
    {
        std::system(("rm -rf '" + path + "'").c_str());
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    }
    ~ScratchDirectory() { std::system(("chmod -R u+w '" + path + "'; rm -rf '" + path + "'").c_str()); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t demoFrames()
{
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    return loadSongImage(image.data(), image.size(), 44100, song).lengthFrames;
}

TEST(SongtoolRender, WritesTheMeasuredLengthUnderTheDefaultName)
{
    ScratchDirectory scratch("render");
    ToolRun run = songtool(std::string("render ") + DEMO_IMAGE, "cd '" + scratch.path + "' && ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const uint64_t frames = demoFrames();
    // Not a terminal: one summary line instead of the bar.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::to_string(frames) + " frames"), std::string::npos) << run.err;

    const std::string wav = scratch.path + "/quelvaneBank2.wav";
    EXPECT_EQ(readFile(wav).size(), 44 + 4 * frames);
    ToolRun sox = songtool("'" + wav + "' -n", "", "sox");
    EXPECT_EQ(sox.status, 0) << "sox is needed (make deps): " << sox.err;
    EXPECT_EQ(sox.err, "");  // not even a warning
    ToolRun soxi = songtool("-s '" + wav + "'", "", "soxi");
    EXPECT_EQ(soxi.out, std::to_string(frames) + "\n");

    // 32-bit float at 48000 Hz with a second of tail.
    const std::string floatWav = scratch.path + "/float.wav";
    ToolRun floatRun = songtool(std::string("render ") + DEMO_IMAGE + " --float --rate 48000 --tail 1 --quiet -o '" +
                                floatWav + "'");
    ASSERT_EQ(floatRun.status, 0) << floatRun.err;
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    const uint64_t frames48 = loadSongImage(image.data(), image.size(), 48000, song).lengthFrames;
    EXPECT_EQ(songtool("-s '" + floatWav + "'", "", "soxi").out, std::to_string(frames48 + 48000) + "\n");
    EXPECT_EQ(songtool("-r '" + floatWav + "'", "", "soxi").out, "48000\n");
    EXPECT_EQ(songtool("-e '" + floatWav + "'", "", "soxi").out, "Floating Point PCM\n");
}

TEST(SongtoolRender, MetersReportEveryChannelAndTheMaster)
{
    std::string wav = testing::TempDir() + "meters_" + std::to_string(getpid()) + ".wav";
    ToolRun run = songtool(std::string("render --quiet --meters -o ") + wav + " " + DEMO_IMAGE);
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line : {"ch 0 ", "ch 1 ", "ch 15 ", "master ", "clipped "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in\n" << run.out;
    EXPECT_EQ(run.out.find("ch 2 "), std::string::npos);  // a silent channel is left out
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
}

// The left channel of a 16-bit stereo WAV file as songtool writes it, in full scale units.
std::vector<double> leftChannel(const std::string& wav)
{
    const std::string bytes = readFile(wav);
    std::vector<double> samples;
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4)
        samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) / 32768.0);
    return samples;
}

double rmsDecibels(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return 10.0 * std::log10(sum / double(x.size()) + 1e-30);
}

// The fundamental by autocorrelation: the shortest lag, from 40 Hz up to 2 kHz, whose
// normalised correlation comes near the best one, so that a multiple of the period (an
// octave below) is not taken for it.
double fundamentalHz(const std::vector<double>& x, double rate)
{
    const size_t shortest = size_t(rate / 2000.0), longest = size_t(rate / 40.0);
    std::vector<double> r(longest + 1, 0.0);
    double best = 0;
    for (size_t lag = shortest; lag <= longest; ++lag) {
        double sum = 0, energy = 0;
        for (size_t i = 0; i + lag < x.size(); ++i) {
            sum += x[i] * x[i + lag];
            energy += 0.5 * (x[i] * x[i] + x[i + lag] * x[i + lag]);
        }
        r[lag] = energy > 0 ? sum / energy : 0;
        best = std::max(best, r[lag]);
    }
    for (size_t lag = shortest + 1; lag < longest; ++lag)
        if (r[lag] >= 0.97 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // A parabola through the peak and its neighbours places it between samples.
            const double shift = 0.5 * (r[lag - 1] - r[lag + 1]) / (r[lag - 1] - 2 * r[lag] + r[lag + 1]);
            return rate / (double(lag) + shift);
        }
    return 0;
}

// speak and note as a listener hears them: a steady tone at the note's pitch, loud enough to
// hear and below full scale, for the whole time the key is held.
TEST(SongtoolNoteAndSpeak, SoundAtThePitchOfTheirNote)
{
    struct Case {
        std::string args;
        double hz;
    };
    // Pitch 72 sounds at 261.63 Hz: the init patch plays MIDI note 60 an octave below it,
    // and the speech patch transposes up an octave, so that it sings note 60 at 261.63 Hz.
    const Case cases[] = {
        {"note --seconds 1", 130.81},
        {"note --seconds 1 --note 69 --velocity 80", 220.0},
        {"note --seconds 1 --note 45 --rate 48000", 55.0},
        {"speak \"aa\" --seconds 1 --note 60", 261.63},
        {"speak \"ow\" --seconds 1 --note 52", 164.81},
    };
    const std::string wav = testing::TempDir() + "pitch_" + std::to_string(getpid()) + ".wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun run = songtool(c.args + " -o " + wav);
        ASSERT_EQ(run.status, 0) << run.err;
        const double rate = c.args.find("--rate 48000") != std::string::npos ? 48000 : 44100;
        const std::vector<double> samples = leftChannel(wav);
        // The key is held for the first second; one second of tail follows.
        ASSERT_EQ(samples.size(), size_t(2 * rate));
        const std::vector<double> held(samples.begin() + ptrdiff_t(rate / 4), samples.begin() + ptrdiff_t(3 * rate / 4));
        EXPECT_GT(rmsDecibels(held), -40.0);
        EXPECT_LT(*std::max_element(held.begin(), held.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }),
                  1.0);
        // A quarter of a semitone either way.
        EXPECT_NEAR(fundamentalHz(held, rate), c.hz, c.hz * 0.015);
    }
    std::remove(wav.c_str());
}

TEST(SongtoolSpeak, SingsATextIntoAWavFile)
{
    std::string wav = testing::TempDir() + "speak_" + std::to_string(getpid()) + ".wav";
    ToolRun run = songtool("speak \"hh eh l ow _\" --seconds 1 --note 60 -o " + wav);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(wav.c_str(), &info), 0);
    // One second held and one second of tail, 16-bit stereo, after the 44-byte header.
    EXPECT_EQ(info.st_size, 44 + 2 * 44100 * 4);
    // Sung, not silent: the vowels are heard while the key is held, and the final pause of the
    // text ends it.
    const std::vector<double> samples = leftChannel(wav);
    EXPECT_GT(rmsDecibels(std::vector<double>(samples.begin(), samples.begin() + 44100)), -40.0);
    std::remove(wav.c_str());
    EXPECT_NE(songtool("speak \"aa\" --seconds 0").status, 0);
}

TEST(SongtoolNote, RendersOneNoteOfAPatch)
{
    std::string wav = testing::TempDir() + "note_" + std::to_string(getpid()) + ".wav";
    ToolRun plain = songtool("note --seconds 0.5 -o " + wav);
    ASSERT_EQ(plain.status, 0) << plain.err;
    struct stat info {};
    ASSERT_EQ(stat(wav.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 44 + (44100 / 2 + 44100) * 4);  // the note and one second of tail
    std::remove(wav.c_str());
    ToolRun missing = songtool("note --patches " + std::string(SONG_BANK) + " --program 120 -o " + wav);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("program 120"), std::string::npos) << missing.err;
    EXPECT_NE(stat(wav.c_str(), &info), 0);
}

// A sample-and-hold LFO draws from the cycle counter unless a seed is given.
TEST(SongtoolRender, SeedMakesSampleAndHoldReproducible)
{
    std::vector<uint8_t> patch = plainPatch();
    uint8_t* lfo = &patch[VOICE_LFOS];
    lfo[0] = LFO_SAMPLE_HOLD;
    lfo[3] = 110;  // rate
    lfo[6] = 127;  // amplify
    patch = withRoutes(patch, {MOD_SRC_LFO1, 127, uint8_t(VOICE_OSCILLATORS + 4)});
    ImageBuilder b;
    b.endTick = 200;
    b.patches = {patch};
    b.globals = openGlobals();
    b.note(0, 0, 60, 100).note(0, 200, 60, 0);
    const std::string image = writeTemp("sample_hold_" + std::to_string(getpid()) + ".song", b.build());

    std::vector<std::string> renders;
    for (const char* seed : {"--seed 7", "--seed 7", "--seed 8", ""}) {
        const std::string wav = image + ".wav";
        ToolRun run = songtool(std::string("render --quiet ") + seed + " -o " + wav + " " + image);
        ASSERT_EQ(run.status, 0) << run.err;
        renders.push_back(readFile(wav));
        std::remove(wav.c_str());
    }
    std::remove(image.c_str());
    EXPECT_EQ(renders[0], renders[1]);
    EXPECT_NE(renders[0], renders[2]);
    EXPECT_NE(renders[0], renders[3]);
}

TEST(SongtoolRender, ShowsAProgressBarOnATerminal)
{
    ScratchDirectory scratch("terminal");
    const std::string wav = scratch.path + "/bar.wav";
    // script gives the program a terminal and copies what it prints there.
    ToolRun run = songtool("", "script -qec \"" + std::string(SONGTOOL) + " render " + DEMO_IMAGE + " -o '" + wav +
                                   "'\" /dev/null #", "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\r["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("100%"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x real time"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(wav + ": " + std::to_string(demoFrames()) + " frames"), std::string::npos) << run.out;

    ToolRun quiet = songtool("", "script -qec \"" + std::string(SONGTOOL) + " render " + DEMO_IMAGE + " --quiet -o '" +
                                     wav + "'\" /dev/null #", "");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("\r["), std::string::npos) << quiet.out;
}

TEST(SongtoolRender, FailsCleanlyAndKeepsTheOldFile)
{
    ScratchDirectory scratch("fail");
    std::vector<uint8_t> image = buildDemoSong();
    const std::string good = scratch.path + "/good.song";
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    const std::string truncated = scratch.path + "/truncated.song";
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size() - 3));

    // Somebody without the right to write into a read-only directory, even when the tests run
    // as root; the program is copied to where that user can reach it.
    const std::string locked = scratch.path + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    const std::string program = scratch.path + "/songtool";
    ASSERT_EQ(std::system(("cp '" + std::string(SONGTOOL) + "' '" + program + "' && chmod 0755 '" + program +
                           "' && chmod 0644 '" + good + "'")
                              .c_str()),
              0);
    const std::string nobody = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";

    const std::string old = scratch.path + "/old.wav";
    std::ofstream(old) << "an older file";
    struct Case {
        std::string args;
        std::string prefix;
        std::string message;
        std::string program = SONGTOOL;
    };
    const Case cases[] = {
        {"render " + truncated + " -o " + old, "", "runs past the end of the image"},
        {"render " + good + " -o " + locked + "/song.wav", nobody, locked + "/song.wav: cannot create: Permission denied",
         program},
        {"render " + good + " -o /nonexistent/song.wav", "", "/nonexistent/song.wav: cannot create: No such file or directory"},
        // A file-size limit (in 512-byte blocks) stands for a full disk.
        {"render " + good + " -o " + old, "ulimit -f 16; ", old + ": write failed: File too large"},
        {"render " + good + " --rate 96469 -o " + old, "", "96469"},
    };
    for (const Case& c : cases) {
        ToolRun run = songtool(c.args, c.prefix, c.program);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(readFile(old), "an older file") << c.args;
    }
    // Nothing but what the test made is left.
    ToolRun list = songtool("-A '" + scratch.path + "' '" + locked + "'", "", "ls");
    EXPECT_EQ(list.out, scratch.path + ":\ngood.song\nlocked\nold.wav\nsongtool\ntruncated.song\n\n" + locked + ":\n");
}

} // namespace

namespace {

// A format 0 file: loud chords on four channels and a kick on channel 10.
std::vector<uint8_t> loudMidiFile()
{
    std::vector<uint8_t> track;
    auto event = [&](uint32_t delta, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> var{uint8_t(delta & 0x7F)};
        for (delta >>= 7; delta != 0; delta >>= 7)
            var.insert(var.begin(), uint8_t(0x80 | (delta & 0x7F)));
        track.insert(track.end(), var.begin(), var.end());
        track.insert(track.end(), bytes);
    };
    for (uint8_t c = 0; c < 4; ++c) {
        event(0, {uint8_t(0xC0 | c), uint8_t(29 + c)});
        for (uint8_t k = 0; k < 5; ++k)
            event(0, {uint8_t(0x90 | c), uint8_t(40 + 7 * k + c), 127});
    }
    event(0, {0x99, 36, 127});
    event(960, {0x89, 36, 0});
    for (uint8_t c = 0; c < 4; ++c)
        for (uint8_t k = 0; k < 5; ++k)
            event(0, {uint8_t(0x80 | c), uint8_t(40 + 7 * k + c), 0});
    event(0, {0xFF, 0x2F, 0});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

} // namespace

TEST(SongtoolGeneralMidi, AMidiFileBecomesASongWithoutABank)
{
    const std::string dir = testing::TempDir() + "gm_" + std::to_string(getpid());
    const std::string mid = writeTemp("gm_" + std::to_string(getpid()) + ".mid", loudMidiFile());
    const std::string song = dir + ".song", loud = dir + "-loud.song", wav = dir + ".wav", bank = dir + ".toml";

    // The guard keeps the render clean; the map names every channel and program.
    ToolRun built = songtool("build " + mid + " -o " + song + " --verbose");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("MIDI channel 10 kick play on MIDI channel 10"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("image program 0: General MIDI program 29 (overdriven guitar)"), std::string::npos)
        << built.err;
    EXPECT_NE(built.err.find("true peak"), std::string::npos) << built.err;
    ToolRun clean = songtool("render --quiet " + song + " -o " + wav);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;

    // A gain far above the guard's clamps, and render says so.
    ASSERT_EQ(songtool("build " + mid + " -o " + loud + " --gain 20").status, 0);
    ToolRun clamped = songtool("render --quiet " + loud + " -o " + wav);
    ASSERT_EQ(clamped.status, 0) << clamped.err;
    EXPECT_NE(clamped.err.find("songtool: warning: "), std::string::npos) << clamped.err;
    EXPECT_NE(clamped.err.find("samples reach full scale and are clamped"), std::string::npos) << clamped.err;

    // The bank and kit that patches --gm and --gm-drums write are those a build without them uses.
    const std::string kit = dir + "-kit.toml";
    ASSERT_EQ(songtool("patches --gm -o " + bank).status, 0);
    ASSERT_EQ(songtool("patches --gm-drums -o " + kit).status, 0);
    ASSERT_EQ(songtool("build " + mid + " --patches " + bank + " --drums " + kit + " -o " + loud).status, 0);
    std::ifstream a(song, std::ios::binary), b(loud, std::ios::binary);
    const std::string first(std::istreambuf_iterator<char>(a), {}), second(std::istreambuf_iterator<char>(b), {});
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    for (const std::string& f : {mid, song, loud, wav, bank, kit})
        std::remove(f.c_str());
}
