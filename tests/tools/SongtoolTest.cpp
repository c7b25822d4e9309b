// songtool as a user runs it: output on stdout, errors on stderr with a failing status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "data/DemoSong.h"
#include "player/SongLoader.h"
#include "player/ImageBuilder.h"
#include "player/StepTrace.h"
#include "synth/voice/Lfo.h"
#include "tests/TestFiles.h"
#include "tests/synth/TestPatches.h"

namespace {

// Renders name --threads 1 wherever the thread count is not what a test is about: threads
// that wait on each other only stretch a loaded machine's run. WritesTheMeasuredLength... keeps
// the default.
// `prefix` goes before the program: a shell setting (`ulimit -f 16;`) or another user's
// identity; `program` stands in for the built songtool.
CommandRun songtool(const std::string& args, const std::string& prefix = "", const std::string& program = SONGTOOL)
{
    // The whole line is handed to a shell, which is why callers can put `cd ... &&`, pipes and
    // redirections into `prefix` or `args`. A path with special characters needs its own quotes,
    // and a prefix must end in its own separator, since nothing is inserted between it and the
    // program.
    return runCommand(prefix + program + " " + args);
}

std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // The name is appended directly, because TempDir() ends in a path separator. The file stays on
    // disk until the caller removes it.
    std::string path = testing::TempDir() + name;
    writeFile(path, bytes);
    return path;
}

TEST(Songtool, InfoJsonDescribesTheDemoSong)
{
    CommandRun run = songtool(std::string("info --json ") + DEMO_IMAGE);
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json info = nlohmann::json::parse(run.out);

    // The image is built again in this process and loaded at 44100 Hz, so lengths and note counts
    // are compared with what the loader computes. The literals below pin the values that are fixed
    // by the song itself.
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
    // Multiplying before the integer division keeps the milliseconds: 100000 frames give 100000 *
    // 1000 / 44100 = 2267.
    EXPECT_EQ(info["lengthMs"], load.lengthFrames * 1000 / 44100);
    // The player keeps whole seconds.
    EXPECT_EQ(info["player"]["lengthFrames"], load.lengthFrames);
    // Here the division comes first and drops the fraction of a second: 100000 frames give 100000
    // / 44100 * 1000 = 2000. Swapping the operands would make this the same check as the one
    // above.
    EXPECT_EQ(info["player"]["lengthMs"], load.lengthFrames / 44100 * 1000);

    // The same playing time takes more frames at a higher rate, so a strictly larger count shows
    // that --rate reaches the length calculation.
    CommandRun at48k = songtool(std::string("info --json --rate 48000 ") + DEMO_IMAGE);
    ASSERT_EQ(at48k.status, 0) << at48k.err;
    EXPECT_GT(nlohmann::json::parse(at48k.out)["lengthFrames"], info["lengthFrames"]);
}

TEST(Songtool, WithoutAnImageTheEmbeddedSongIsUsed)
{
    CommandRun info = songtool("info --json");
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json json = nlohmann::json::parse(info.out);
    // More than a minute of frames at 44100 Hz, a lower bound rather than an exact length, so that
    // the embedded song can be edited without touching this test.
    EXPECT_GT(json["lengthFrames"], 44100u * 60);
    // The process id keeps test processes that run side by side from removing each other's file.
    std::string mid = testing::TempDir() + "embedded_" + std::to_string(getpid()) + ".mid";
    CommandRun exported = songtool("export-midi -o " + mid);
    EXPECT_EQ(exported.status, 0) << exported.err;
    std::remove(mid.c_str());
    CommandRun trace = songtool("trace");
    EXPECT_EQ(trace.status, 0) << trace.err;
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the rest of a long trace.
    EXPECT_EQ(trace.out.rfind("tick=", 0), 0u);
}

TEST(Songtool, TracePrintsEveryStep)
{
    CommandRun run = songtool(std::string("trace ") + DEMO_IMAGE);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    ASSERT_TRUE(loadSongImage(image.data(), image.size(), 44100, song).ok);
    std::string expected;
    // traceSong yields lines without their newline. The full text is rebuilt and compared in one
    // piece, so a missing, extra or reordered line fails as surely as a wrong one.
    for (const std::string& line : traceSong(song, 44100))
        expected += line + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(Songtool, RejectedImagesGiveOneErrorAndNoOutput)
{
    std::vector<uint8_t> image = buildDemoSong();
    // Dropping three bytes from the end leaves the beginning of the image intact, so the loader
    // gets as far as the data that no longer fits and reports that, not an unreadable header.
    image.resize(image.size() - 3);
    std::string truncated = writeTemp("truncated.song", image);
    for (std::string command : {"info", "info --json", "trace"}) {
        CommandRun run = songtool(command + " " + truncated);
        EXPECT_NE(run.status, 0) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("runs past the end of the image"), std::string::npos) << run.err;
        // Exactly one newline means one line of error, with no usage text or second message after
        // it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    CommandRun missing = songtool("info /nonexistent/song.img");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
    EXPECT_NE(songtool("").status, 0);
}

uint64_t demoFrames()
{
    std::vector<uint8_t> image = buildDemoSong();
    SongImage song;
    // This is the length without any tail, so it equals the frames of a 44100 Hz render only with
    // --tail 0. The load status is not looked at; the tests that use the number compare it with
    // real output.
    return loadSongImage(image.data(), image.size(), 44100, song).lengthFrames;
}

TEST(SongtoolRender, WritesTheMeasuredLengthUnderTheImagesName)
{
    ScratchDirectory scratch("songtool_render");
    const std::vector<uint8_t> image = buildDemoSong();
    writeFile(scratch.path + "/demo.song", image);
    CommandRun run = songtool("render demo.song --tail 0", "cd '" + scratch.path + "' && ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const uint64_t frames = demoFrames();
    // Not a terminal: one summary line instead of the bar.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::to_string(frames) + " frames"), std::string::npos) << run.err;

    const std::string wav = scratch.path + "/demo.wav";
    EXPECT_EQ(readFile(wav).size(), 44 + 4 * frames);
    CommandRun sox = songtool("'" + wav + "' -n", "", "sox");
    EXPECT_EQ(sox.status, 0) << "sox is needed (make deps): " << sox.err;
    EXPECT_EQ(sox.err, "");  // not even a warning
    CommandRun soxi = songtool("-s '" + wav + "'", "", "soxi");
    EXPECT_EQ(soxi.out, std::to_string(frames) + "\n");

    // 32-bit float at 48000 Hz with a second of tail: the 44100 Hz render, converted.
    const std::string floatWav = scratch.path + "/float.wav";
    CommandRun floatRun = songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --float --rate 48000 --tail 1 -q -o '" +
                                floatWav + "'");
    ASSERT_EQ(floatRun.status, 0) << floatRun.err;
    EXPECT_EQ(floatRun.err, "");
    const uint64_t frames48 = ((frames + 44100) * 48000 + 22050) / 44100;
    EXPECT_EQ(songtool("-s '" + floatWav + "'", "", "soxi").out, std::to_string(frames48) + "\n");
    EXPECT_EQ(songtool("-r '" + floatWav + "'", "", "soxi").out, "48000\n");
    EXPECT_EQ(songtool("-e '" + floatWav + "'", "", "soxi").out, "Floating Point PCM\n");
}

TEST(SongtoolRender, MetersReportEveryChannelAndTheMaster)
{
    std::string wav = testing::TempDir() + "meters_" + std::to_string(getpid()) + ".wav";
    CommandRun run = songtool(std::string("render --threads 1 --quiet --meters -o ") + wav + " " + DEMO_IMAGE);
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    // Channels are counted from 1, as people count them.
    for (const char* line : {"ch 1 ", "ch 2 ", "ch 16 ", "master ", "clipped "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in\n" << run.out;
    EXPECT_EQ(run.out.find("ch 3 "), std::string::npos);  // a silent channel is left out
    EXPECT_EQ(run.out.find("ch 0 "), std::string::npos);
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
}

// The left channel of a 16-bit stereo WAV file as songtool writes it, in full scale units.
std::vector<double> leftChannel(const std::string& wav)
{
    const std::string bytes = readFile(wav);
    std::vector<double> samples;
    // Starts after the 44-byte header and steps one stereo frame at a time, reading the first two
    // bytes as a little-endian sample. The uint8_t casts stop a low byte above 127 from being
    // sign-extended, and int16_t restores the sign of the whole: bytes 00 80 make 0x8000, which is
    // -32768, or -1.0. An incomplete last frame is ignored, and a file with no data gives an empty
    // vector.
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4)
        samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) / 32768.0);
    return samples;
}

double rmsDecibels(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    // Ten times the logarithm of the mean square equals twenty times that of the RMS, so no square
    // root is needed: a constant 0.1 gives -20 dB. The tiny addend makes silence -300 dB instead
    // of minus infinity. The vector must not be empty, as 0 / 0 is not a number.
    return 10.0 * std::log10(sum / double(x.size()) + 1e-30);
}

// The fundamental by autocorrelation: the shortest lag, from 40 Hz up to 2 kHz, whose
// normalised correlation comes near the best one, so that a multiple of the period (an
// octave below) is not taken for it.
double fundamentalHz(const std::vector<double>& x, double rate)
{
    // A lag is a period in samples, so the highest pitch gives the shortest one: at 44100 Hz the
    // search runs from 22 to 1102.
    const size_t shortest = size_t(rate / 2000.0), longest = size_t(rate / 40.0);
    std::vector<double> r(longest + 1, 0.0);
    double best = 0;
    // Each lag compares the signal with itself moved by that many samples. Dividing by the mean
    // energy of the two overlapping stretches keeps the result between -1 and 1, with 1 for an
    // exact repeat, and cancels the effect of longer lags summing fewer products. The input should
    // span several of the longest periods.
    for (size_t lag = shortest; lag <= longest; ++lag) {
        double sum = 0, energy = 0;
        for (size_t i = 0; i + lag < x.size(); ++i) {
            sum += x[i] * x[i + lag];
            energy += 0.5 * (x[i] * x[i] + x[i + lag] * x[i + lag]);
        }
        r[lag] = energy > 0 ? sum / energy : 0;
        best = std::max(best, r[lag]);
    }
    // Both ends are left out because a peak is judged against its two neighbours. The first peak
    // within 3 percent of the best is taken: 220 Hz at 44100 Hz repeats every 200.45 samples, and
    // lag 401 matches about as well, but 200 is reached first.
    for (size_t lag = shortest + 1; lag < longest; ++lag)
        if (r[lag] >= 0.97 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // A parabola through the peak and its neighbours places it between samples.
            const double shift = 0.5 * (r[lag - 1] - r[lag + 1]) / (r[lag - 1] - 2 * r[lag] + r[lag + 1]);
            // The shift lies within half a sample of the peak. Neighbours of 0.9 and 0.95 around
            // 1.0 give 0.5 * -0.05 / -0.15 = 0.167, so lag 200 becomes 200.167 and the result
            // 220.3 Hz instead of 220.5.
            return rate / (double(lag) + shift);
        }
    // No peak qualified. Zero is far from every pitch the tests expect, so the comparison in the
    // caller fails.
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
        {"note --seconds 1 --tail 1", 130.81},
        {"note --seconds 1 --tail 1 --note 69 --velocity 80", 220.0},
        {"note --seconds 1 --tail 1 --note 45 --rate 48000", 55.0},
        {"speak \"aa\" --seconds 1 --tail 1 --note 60", 261.63},
        {"speak \"ow\" --seconds 1 --tail 1 --note 52", 164.81},
    };
    const std::string wav = testing::TempDir() + "pitch_" + std::to_string(getpid()) + ".wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CommandRun run = songtool(c.args + " -o " + wav);
        ASSERT_EQ(run.status, 0) << run.err;
        // The rate is recognised from the arguments, so a case with another rate than these two
        // needs a change here. A wrong value would shift both the expected length and the measured
        // pitch.
        const double rate = c.args.find("--rate 48000") != std::string::npos ? 48000 : 44100;
        const std::vector<double> samples = leftChannel(wav);
        // The key is held for the first second; one second of tail follows.
        ASSERT_EQ(samples.size(), size_t(2 * rate));
        // The middle half second of the held key, samples 11025 to 33075 at 44100 Hz. It leaves
        // out the attack and the release, whose changing level would disturb both the loudness and
        // the pitch measurement.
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
    CommandRun run = songtool("speak \"hh eh l ow _\" --seconds 1 --tail 1 --note 60 -o " + wav);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(wav.c_str(), &info), 0);
    // One second held and one second of tail, 16-bit stereo, after the 44-byte header.
    EXPECT_EQ(info.st_size, 44 + 2 * 44100 * 4);
    // Sung, not silent: the vowels are heard while the key is held, and the final pause of the
    // text ends it.
    const std::vector<double> samples = leftChannel(wav);
    // Only the held second is measured; averaging over the tail as well would lower the level with
    // its silence.
    EXPECT_GT(rmsDecibels(std::vector<double>(samples.begin(), samples.begin() + 44100)), -40.0);
    std::remove(wav.c_str());
    EXPECT_NE(songtool("speak \"aa\" --seconds 0").status, 0);
}

TEST(SongtoolNote, RendersOneNoteOfAPatch)
{
    std::string wav = testing::TempDir() + "note_" + std::to_string(getpid()) + ".wav";
    CommandRun plain = songtool("note --seconds 0.5 --tail 1 -o " + wav);
    ASSERT_EQ(plain.status, 0) << plain.err;
    struct stat info {};
    ASSERT_EQ(stat(wav.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 44 + (44100 / 2 + 44100) * 4);  // the note and one second of tail
    std::remove(wav.c_str());
    CommandRun missing = songtool("note --patches " + std::string(SONG_BANK) + " --program 120 -o " + wav);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("program 120"), std::string::npos) << missing.err;
    // The first render's file was removed above, so a file found under this name could only come
    // from the refused command.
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
        CommandRun run = songtool(std::string("render --threads 1 --quiet ") + seed + " -o " + wav + " " + image);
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
    ScratchDirectory scratch("songtool_terminal");
    const std::string wav = scratch.path + "/bar.wav";
    // script gives the program a terminal and copies what it prints there.
    CommandRun run = songtool("", "script -qec \"" + std::string(SONGTOOL) + " render --threads 1 " + DEMO_IMAGE + " --tail 0 -o '" +
                                   wav + "'\" /dev/null #", "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\r["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x real time"), std::string::npos) << run.out;
    // Every drawing erases what a longer one left, and the bar is gone before the summary.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\r'),
              std::count(run.out.begin(), run.out.end(), '\033') + 1) << run.out;  // script's own \r\n at the end
    const size_t summary = run.out.find(wav + ": " + std::to_string(demoFrames()) + " frames");
    ASSERT_NE(summary, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("\r\033[K", summary), summary - 4) << run.out;

    CommandRun quiet = songtool("", "script -qec \"" + std::string(SONGTOOL) + " render --threads 1 " + DEMO_IMAGE + " --quiet -o '" +
                                     wav + "'\" /dev/null #", "");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "") << quiet.out;
}

// play's status line, redrawn in place, erases what a longer one left behind.
TEST(SongtoolPlay, TheStatusLineClearsItself)
{
    const int32_t from = int32_t(demoFrames() * 1000 / 44100) - 600;
    CommandRun run = songtool("", "script -qec \"" + std::string(SONGTOOL) + " play " + DEMO_IMAGE +
                                      " --api virtual --from " + std::to_string(from) + "\" /dev/null #", "");
    ASSERT_EQ(run.status, 0) << run.err;
    int drawn = 0;
    for (size_t at = run.out.find('\r'); at != std::string::npos; at = run.out.find('\r', at + 1)) {
        const size_t next = run.out.find('\r', at + 1);
        const std::string line = run.out.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (line.find("dBFS") == std::string::npos)
            continue;
        ++drawn;
        EXPECT_EQ(line.substr(line.size() - 3), "\033[K") << line;
    }
    EXPECT_GT(drawn, 0) << run.out;
}

TEST(SongtoolRender, FailsCleanlyAndKeepsTheOldFile)
{
    ScratchDirectory scratch("songtool_fail");
    std::vector<uint8_t> image = buildDemoSong();
    const std::string good = scratch.path + "/good.song";
    writeFile(good, image);
    const std::string truncated = scratch.path + "/truncated.song";
    writeFile(truncated, std::vector<uint8_t>(image.begin(), image.end() - 3));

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
    writeFile(old, "an older file");
    // A link to the image, a FIFO no one writes and a minimal MIDI file.
    const std::string link = scratch.path + "/link.wav", fifo = scratch.path + "/fifo", mid = scratch.path + "/tiny.mid";
    ASSERT_EQ(symlink("good.song", link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    writeFile(mid, std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 4,
                                        0, 0xFF, 0x2F, 0});
    struct Case {
        std::string args;
        std::string prefix;
        std::string message;
        std::string program = SONGTOOL;
    };
    const Case cases[] = {
        // Refused before the render or any reading starts.
        {"render " + good + " -o ''", "", "the output file's name is empty"},
        {"render " + good + " -o " + locked, "", locked + ": cannot replace: Is a directory"},
        {"render " + good + " -o " + link, "", link + ": is " + good + ", which this command reads"},
        {"patches " + link + " -o " + good, "", good + ": is " + link + ", which this command reads"},
        {"export-midi " + good + " -o " + good, "", good + ": is the input, which this command reads"},
        {"build " + mid + " -o " + mid, "", mid + ": is the input, which this command reads"},
        // Inputs that are no files, or that would never end.
        {"info " + locked, "", locked + ": is a directory, not a file"},
        {"info /dev/zero", "", "/dev/zero: is a device, not a file"},
        {"info - < /dev/zero", "", "standard input: is a device"},
        {"build " + mid + " --patches " + fifo + " -o " + old, "", fifo + ": a FIFO that did not end within 5 s"},
        {"render --threads 1 " + truncated + " -o " + old, "", "runs past the end of the image"},
        {"render --threads 1 " + good + " -o " + locked + "/song.wav", nobody, locked + "/song.wav: cannot create: Permission denied",
         program},
        {"render --threads 1 " + good + " -o /nonexistent/song.wav", "", "/nonexistent/song.wav: cannot create: No such file or directory"},
        // A file-size limit (in 512-byte blocks) stands for a full disk.
        {"render --threads 1 " + good + " -o " + old, "ulimit -f 16; ", old + ": write failed: File too large"},
        {"render --threads 1 " + good + " --synth-rate 96469 -o " + old, "", "96469"},
        {"render --threads 1 " + good + " --rate 7999 -o " + old, "", "7999"},
        {"render --threads 1 " + good + " --rate 192001 -o " + old, "", "192001"},
        {"render --threads 1 " + good + " -o " + old + ".mp3", "", ".mp3\" (known: .wav .flac .ogg .opus"},
        {"render --threads 1 " + good + " -o " + old + ".opus --rate 44100", "", "8000, 12000, 16000, 24000 or 48000 Hz"},
    };
    for (const Case& c : cases) {
        CommandRun run = songtool(c.args, c.prefix, c.program);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(readFile(old), "an older file") << c.args;
    }
    // Nothing but what the test made is left, and the image is whole.
    EXPECT_EQ(readFile(good), std::string(image.begin(), image.end()));
    CommandRun list = songtool("-A '" + scratch.path + "' '" + locked + "'", "", "ls");
    EXPECT_EQ(list.out, scratch.path + ":\nfifo\ngood.song\nlink.wav\nlocked\nold.wav\nsongtool\ntiny.mid\ntruncated.song\n\n" +
                            locked + ":\n");
}


// What libsndfile reads back from a file songtool wrote.
struct SoundFileContents {
    // Stays false when the file cannot be opened, is not stereo or yields fewer frames than its
    // header claims. The other fields mean something only when it is true.
    bool ok = false;
    int format = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved stereo
};

SoundFileContents readSoundFile(const std::string& path)
{
    SoundFileContents contents;
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
        return contents;
    contents.samples.resize(size_t(info.frames) * 2);
    // sf_readf_float counts frames, not single values, so the buffer holds twice that number.
    // Integer formats arrive scaled to full scale 1.0, which lets all formats be compared as
    // floats.
    contents.ok = sf_readf_float(file, contents.samples.data(), info.frames) == info.frames;
    contents.format = info.format;
    contents.rate = info.samplerate;
    sf_close(file);
    return contents;
}

double rmsOf(const std::vector<float>& samples)
{
    double sum = 0;
    for (float x : samples)
        sum += double(x) * x;
    // A linear level, unlike rmsDecibels. An empty vector gives 0 here, which avoids dividing by
    // zero.
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

TEST(SongtoolRender, FormatsFollowTheExtension)
{
    ScratchDirectory scratch("songtool_formats");
    const std::string reference = scratch.path + "/reference.wav";
    ASSERT_EQ(songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --float --tail 0.5 -q -o " + reference).status, 0);
    const SoundFileContents expected = readSoundFile(reference);
    ASSERT_TRUE(expected.ok);
    struct Case {
        std::string name, args;
        int format, rate;
        double tolerance;  // of each sample for lossless formats, of the RMS level (dB) for lossy ones
        // PCM is written as round(x * (2^(bits-1) - 1)) and read back as v / 2^(bits-1): these
        // cases compare that integer exactly.
        double wavScale = 0;
    };
    const Case cases[] = {
        {"plain.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0, 32767},
        {"deep.wav", "--bits 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 0, 8388607},
        {"upper.WAV", "--float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 0.0},
        // FLAC holds the very integers of the WAV, not the sound-file library's own rounding.
        {"song.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 0, 32767},
        {"deep.flac", "--bits 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 0, 8388607},
        {"song.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 0.5},
        {"song.opus", "", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path + "/" + c.name;
        CommandRun run = songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --tail 0.5 -q " + c.args + " -o " + path);
        ASSERT_EQ(run.status, 0) << run.err;
        const SoundFileContents got = readSoundFile(path);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.format, c.format);
        EXPECT_EQ(got.rate, c.rate);
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            EXPECT_NEAR(got.samples.size(), expected.samples.size() * c.rate / 44100, 2 * 0.05 * c.rate);
            EXPECT_NEAR(20 * std::log10(rmsOf(got.samples) / rmsOf(expected.samples)), 0.0, c.tolerance);
            continue;
        }
        ASSERT_EQ(got.samples.size(), expected.samples.size());
        size_t beyond = 0;
        for (size_t i = 0; i < got.samples.size(); ++i) {
            if (c.wavScale != 0) {
                // 16-bit samples are scaled in float, as the window's render has always done.
                const double scaled = c.wavScale == 32767 ? double(expected.samples[i] * 32767.0f)
                                                          : double(expected.samples[i]) * c.wavScale;
                const double written = std::clamp(std::nearbyint(scaled), -c.wavScale, c.wavScale);
                beyond += double(got.samples[i]) * (c.wavScale + 1) != written;
            } else {
                beyond += std::fabs(got.samples[i] - expected.samples[i]) > c.tolerance * 0.5 + 1e-9;
            }
        }
        EXPECT_EQ(beyond, 0u);
    }
    const std::vector<float> wav = readSoundFile(scratch.path + "/plain.wav").samples;
    EXPECT_TRUE(wav == readSoundFile(scratch.path + "/song.flac").samples);
    EXPECT_TRUE(readSoundFile(scratch.path + "/deep.wav").samples == readSoundFile(scratch.path + "/deep.flac").samples);
    // Nothing is written for a format that cannot be had.
    EXPECT_NE(songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --float -o " + scratch.path + "/x.flac").status, 0);
    EXPECT_NE(songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --bits 24 -o " + scratch.path + "/x.ogg").status, 0);
    EXPECT_NE(songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " -o " + scratch.path + "/x").status, 0);
    struct stat info{};
    for (const char* name : {"/x.flac", "/x.ogg", "/x", "/x.wav"})
        EXPECT_NE(stat((scratch.path + name).c_str(), &info), 0) << name;
}

// -o - streams a WAV whose header announces exactly what follows, tail included, with no file.
TEST(SongtoolRender, StandardOutputCarriesAWholeWav)
{
    ScratchDirectory scratch("songtool_stdout");
    const std::string file = scratch.path + "/file.wav";
    ASSERT_EQ(songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --seed 3 -q -o " + file).status, 0);
    const SoundFileContents expected = readSoundFile(file);
    ASSERT_TRUE(expected.ok);
    for (const std::string args : {"", "--rate 48000 --bits 24"}) {
        SCOPED_TRACE(args);
        CommandRun sox = songtool("cd '" + scratch.path + "' && " + SONGTOOL + " render --threads 1 " + DEMO_IMAGE + " --seed 3 " +
                                   args + " -o - 2>/dev/null | sox -t wav - -n stat",
                               "", "");
        EXPECT_EQ(sox.status, 0) << sox.err;
        EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << sox.err;
        const size_t samples = args.empty() ? expected.samples.size()
                                            : size_t((uint64_t(expected.samples.size() / 2) * 48000 + 22050) / 44100) * 2;
        const size_t read = sox.err.find("Samples read:");
        ASSERT_NE(read, std::string::npos) << sox.err;
        EXPECT_EQ(std::stoull(sox.err.substr(read + 13)), samples) << sox.err;
    }
    // The same bytes as a file, and nothing left behind in the directory.
    CommandRun piped = songtool(std::string("render --threads 1 ") + DEMO_IMAGE + " --seed 3 -q -o - | cmp - " + file);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(songtool("-A '" + scratch.path + "'", "", "ls").out, "file.wav\n");

    // An image from standard input renders as the file does.
    const std::string fromInput = scratch.path + "/input.wav";
    CommandRun input = songtool("render --threads 1 - --seed 3 -q -o " + fromInput + " < " + DEMO_IMAGE);
    ASSERT_EQ(input.status, 0) << input.err;
    EXPECT_EQ(readFile(fromInput), readFile(file));
    CommandRun unnamed = songtool(std::string("render --threads 1 - < ") + DEMO_IMAGE);
    EXPECT_NE(unnamed.status, 0);
    EXPECT_NE(unnamed.err.find("name the output with -o"), std::string::npos) << unnamed.err;
}

// Without -o every command writes a name of its own, and never one the user did not mean.
TEST(Songtool, OutputNamesLoseNothing)
{
    ScratchDirectory scratch("songtool_names");
    const std::vector<uint8_t> image = buildDemoSong();
    ASSERT_EQ(mkdir((scratch.path + "/songs").c_str(), 0755), 0);
    for (const char* name : {"/songs/mine.v2.song", "/songs/plain", "/songs/image.wav"})
        writeFile(scratch.path + name, image);
    struct Case {
        std::string args;
        std::string written;  // empty: refused
    };
    const Case cases[] = {
        {"render --threads 1 songs/mine.v2.song", "songs/mine.v2.wav"},
        {"render --threads 1 songs/plain", "songs/plain.wav"},
        {"render --threads 1 songs/image.wav", ""},
        {"speak aa --seconds 0.1", "speak.wav"},
        {"note --seconds 0.1", "note.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string before = songtool("-R '" + scratch.path + "'", "", "ls").out;
        CommandRun run = songtool(c.args + " -q --tail 0", "cd '" + scratch.path + "' && ");
        const std::string after = songtool("-R '" + scratch.path + "'", "", "ls").out;
        if (c.written.empty()) {
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.err.find("would replace the image itself"), std::string::npos) << run.err;
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(readSoundFile(scratch.path + "/" + c.written).ok);
        std::remove((scratch.path + "/" + c.written).c_str());
        EXPECT_EQ(songtool("-R '" + scratch.path + "'", "", "ls").out, before);
    }
}

TEST(Songtool, ConventionsOfEveryCommand)
{
    const std::string version = songtool("--version").out;
    EXPECT_EQ(version.rfind("songtool ", 0), 0u) << version;
    for (const char* command : {"info", "trace", "render", "speak", "play", "build", "export-midi", "patches", "note"}) {
        SCOPED_TRACE(command);
        for (const char* flag : {" -V", " --version"}) {
            CommandRun run = songtool(std::string(command) + flag);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, version);
        }
    }
    // -q silences status lines, not data.
    CommandRun quietInfo = songtool(std::string("info -q --json ") + DEMO_IMAGE);
    EXPECT_EQ(quietInfo.status, 0) << quietInfo.err;
    EXPECT_FALSE(quietInfo.out.empty());
    const std::string wav = testing::TempDir() + "quiet_" + std::to_string(getpid()) + ".wav";
    CommandRun quietRender = songtool(std::string("render --threads 1 -q ") + DEMO_IMAGE + " -o " + wav);
    EXPECT_EQ(quietRender.status, 0);
    EXPECT_EQ(quietRender.err, "");
    std::remove(wav.c_str());

    CommandRun unknown = songtool("frobnicate --json");
    EXPECT_NE(unknown.status, 0);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("unknown command \"frobnicate\""), std::string::npos) << unknown.err;
}

// A mistake on the command line is a usage error, 2, said as songtool's; a file that will
// surprise its reader is written with a warning.
TEST(Songtool, UsageErrorsAndSurprisingNamesAreSaid)
{
    ScratchDirectory scratch("songtool_habits");
    const std::string tune = std::string(COMPILER_TEST_DATA) + "/tune.mid";
    struct Case {
        std::string args;
        int status;
        std::string said;  // a part of stderr
    };
    const Case cases[] = {
        {"render --bits 7", 2, "songtool: --bits: 7 not in {16,24}"},
        {"info --no-such-option", 2, "songtool: The following argument was not expected: --no-such-option"},
        {"", 2, "songtool: A subcommand is required"},
        {"build " + tune + " -o tune.wav", 0, "songtool: warning: tune.wav: written as a song image, not as sound"},
        {"build " + tune + " -o tune.song", 0, ""},
        {"speak 'x ck' --seconds 0.05 -o speak.wav", 0,
         "songtool: warning: TEXT: \"x\" at 1, \"c\" at 3 begin no phoneme's name and is read as a pause"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandRun run = songtool(c.args + " -q", "cd '" + scratch.path + "' && ");
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.said.empty())
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        else
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST(Songtool, AMidiFileIsPointedToBuild)
{
    const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    const std::string path = writeTemp("sunday_" + std::to_string(getpid()) + ".mid", midi);
    for (const std::string& command : std::vector<std::string>{"info", "render --threads 1 -o " + path + ".wav", "play --api virtual", "trace"}) {
        SCOPED_TRACE(command);
        CommandRun run = songtool(command + " " + path);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("this is a MIDI file: use songtool build"), std::string::npos) << run.err;
        struct stat info{};
        EXPECT_NE(stat((path + ".wav").c_str(), &info), 0);
    }
    std::remove(path.c_str());
}

// --tail auto ends where the sound has died: what a long fixed tail adds beyond it stays below
// -96 dBFS, and the automatic tail's last frame is still above it.
TEST(SongtoolRender, AutomaticTailEndsWhereTheSoundDies)
{
    ScratchDirectory scratch("songtool_tail");
    const std::string automatic = scratch.path + "/auto.wav", fixed = scratch.path + "/fixed.wav";
    for (const std::string& sound : std::vector<std::string>{"note --seconds 0.3", "speak aa --seconds 0.3"}) {
        SCOPED_TRACE(sound);
        // Float output is needed because -96 dBFS is about 0.0000158, roughly half a 16-bit step,
        // and 16-bit samples could not show such a level.
        ASSERT_EQ(songtool(sound + " --float -q -o " + automatic).status, 0);
        ASSERT_EQ(songtool(sound + " --float -q --tail 30 -o " + fixed).status, 0);
        const SoundFileContents a = readSoundFile(automatic), f = readSoundFile(fixed);
        ASSERT_TRUE(a.ok && f.ok);
        const float threshold = float(std::pow(10.0, -96.0 / 20.0));
        ASSERT_GT(a.samples.size(), size_t(2 * 0.3 * 44100));
        // Also a precondition of std::equal below, which reads as many values from the fixed
        // render as the automatic one has.
        ASSERT_LT(a.samples.size(), f.samples.size());
        EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), f.samples.begin()));
        // The last two values are the left and right samples of the final frame. One of them
        // reaching the threshold is enough to show that the tail was not left running.
        EXPECT_GE(std::max(std::fabs(a.samples[a.samples.size() - 2]), std::fabs(a.samples.back())), threshold);
        float beyond = 0;
        for (size_t i = a.samples.size(); i < f.samples.size(); ++i)
            beyond = std::max(beyond, std::fabs(f.samples[i]));
        EXPECT_LT(beyond, threshold);
    }
}

} // namespace

namespace {

// A format 0 file of one track's event bytes.
std::vector<uint8_t> formatZeroFile(uint16_t ticksPerQuarter, const std::vector<uint8_t>& track)
{
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 uint8_t(ticksPerQuarter >> 8), uint8_t(ticksPerQuarter), 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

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
    return formatZeroFile(480, track);
}

} // namespace

TEST(SongtoolGeneralMidi, AMidiFileBecomesASongWithoutABank)
{
    const std::string dir = testing::TempDir() + "gm_" + std::to_string(getpid());
    const std::string mid = writeTemp("gm_" + std::to_string(getpid()) + ".mid", loudMidiFile());
    const std::string song = dir + ".song", loud = dir + "-loud.song", wav = dir + ".wav", bank = dir + ".toml";

    // The guard keeps the render clean; the map names every channel and program.
    CommandRun built = songtool("build " + mid + " -o " + song + " --verbose");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("MIDI channel 10 kick play on MIDI channel 10"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("image program 0: General MIDI program 29 (overdriven guitar)"), std::string::npos)
        << built.err;
    EXPECT_NE(built.err.find("true peak"), std::string::npos) << built.err;
    CommandRun clean = songtool("render --threads 1 --quiet " + song + " -o " + wav);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;

    // A gain far above the guard's clamps, and render says so.
    ASSERT_EQ(songtool("build " + mid + " -o " + loud + " --gain 20").status, 0);
    CommandRun clamped = songtool("render --threads 1 --quiet " + loud + " -o " + wav);
    ASSERT_EQ(clamped.status, 0) << clamped.err;
    EXPECT_NE(clamped.err.find("songtool: warning: "), std::string::npos) << clamped.err;
    EXPECT_NE(clamped.err.find("samples reach full scale and are clamped"), std::string::npos) << clamped.err;

    // The bank and kit that patches --gm and --gm-drums write are those a build without them uses.
    const std::string kit = dir + "-kit.toml";
    ASSERT_EQ(songtool("patches --gm -o " + bank).status, 0);
    ASSERT_EQ(songtool("patches --gm-drums -o " + kit).status, 0);
    ASSERT_EQ(songtool("build " + mid + " --patches " + bank + " --drums " + kit + " -o " + loud).status, 0);
    const std::string first = readFile(song), second = readFile(loud);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    for (const std::string& f : {mid, song, loud, wav, bank, kit})
        std::remove(f.c_str());
}

namespace {

// A format 0 file: the singing channel plays `notes` notes of a quarter each, the lyric
// events `lyrics` before them.
std::vector<uint8_t> lyricMidiFile(const std::vector<std::string>& lyrics, int notes)
{
    std::vector<uint8_t> track;
    auto event = [&](uint8_t delta, std::initializer_list<uint8_t> bytes) {
        track.push_back(delta);
        track.insert(track.end(), bytes);
    };
    for (const std::string& l : lyrics) {
        event(0, {0xFF, 0x05, uint8_t(l.size())});
        track.insert(track.end(), l.begin(), l.end());
    }
    for (int n = 0; n < notes; ++n) {
        event(0, {0x9F, 57, 100});
        event(96, {0x8F, 57, 0});
    }
    event(0, {0xFF, 0x2F, 0});
    return formatZeroFile(96, track);
}

} // namespace

TEST(SongtoolBuild, LyricEventsAreSungOnTheSingingChannel)
{
    const std::string base = testing::TempDir() + "lyrics_" + std::to_string(getpid());
    const std::string dict = base + ".dict", song = base + ".song";
    writeFile(dict, std::string("sky S K AY\nsilver S IH L V ER\n"));
    const std::string mid = writeTemp("lyrics_" + std::to_string(getpid()) + ".mid",
                                      lyricMidiFile({"Sil-", "ver ", "sky ", "blue"}, 3));

    CommandRun built = songtool("build " + mid + " --patches " + SONG_BANK + " --dictionary " + dict + " -v -o " + song);
    ASSERT_EQ(built.status, 0) << built.err;
    // "sky" at full length (679 ms) would outlast its half-second note.
    for (const char* line : {"sings Sil- sih3ihl", "sings ver v2er", "sings sky s2kuhay",
                             "4 lyric syllables for 3 notes on the singing channel: the last syllable is not sung",
                             "not in the pronunciation dictionary, spelled out by rule: blue"})
        EXPECT_NE(built.err.find(line), std::string::npos) << line << " in " << built.err;
    const std::string bank = base + ".toml";
    ASSERT_EQ(songtool("patches " + song + " -o " + bank).status, 0);
    EXPECT_NE(readFile(bank).find("\"sih3ihl!v2er!s2kuhay\""), std::string::npos)  // the first note needs no mark
        << readFile(bank);
    std::remove(song.c_str());
    std::remove(bank.c_str());

    // Without the dictionary nothing is written, and the message says where to get one.
    CommandRun missing = songtool("build " + mid + " --patches " + SONG_BANK + " --dictionary " + base +
                                  ".none -o " + song);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("pocketsphinx-en-us"), std::string::npos) << missing.err;
    struct stat info2 {};
    EXPECT_NE(stat(song.c_str(), &info2), 0);
    for (const std::string& f : {dict, mid})
        std::remove(f.c_str());
}
