// songtool against hostile input and a faulty system: every probe that once crashed, destroyed
// a file, left one behind or reported success for a wrong result.
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "player/ImageBuilder.h"
#include "tests/TestFiles.h"
#include "tests/player/BuiltImage.h"

using namespace tallisk;

extern char** environ;

namespace {

// Runs `command` through the shell with the stderr of all of it captured.
CommandRun shell(const std::string& command) { return runCommand("{ " + command + " ; }"); }

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string TOOL = SONGTOOL;

TEST(HostileInput, EveryUnmeetableRequestFailsWithAMessageAndWritesNothing)
{
    ScratchDirectory s("hostile");
    const std::string d = s.path + "/";
    writeFile(d + "key.toml", "[globals]\na" + repeat(".a", 18000) + " = 1\n");
    writeFile(d + "header.toml", "# a header of 200,000 parts\n[" + repeat("a.", 199999) + "a]\n");
    // One note that ends a day after it began.
    ImageBuilder day;
    day.endTick = 16588800;  // 86400 s at 120 beats per minute, 96 ticks each
    day.tempo(0, 500000).note(0, 0, 60, 100).note(0, day.endTick, 60, 0);
    const std::vector<uint8_t> dayImage = imageOf(day);
    writeFile(d + "day.song", std::string(dayImage.begin(), dayImage.end()));
    const std::string out = d + "out.wav";

    struct Case {
        std::string args;
        std::string message;  // the whole of stderr
    };
    const std::string longText = repeat("aa ", 2731);
    const Case cases[] = {
        {"note --patches " + d + "key.toml -o " + out,
         "songtool: " + d + "key.toml:2: a key of 18001 dotted parts; a bank's keys have at most 8\n"},
        {"speak 'hh eh' --patches " + d + "header.toml -o " + out,
         "songtool: " + d + "header.toml:2: a table header of 200000 dotted parts; a bank's keys have at most 8\n"},
        {"build " COMPILER_TEST_DATA "/tune.mid --patches " + d + "key.toml -o " + d + "out.song",
         "songtool: " + d + "key.toml:2: a key of 18001 dotted parts; a bank's keys have at most 8\n"},
        // The same limit and words as build's.
        {"speak '" + longText + "' -o " + out,
         "songtool: TEXT: the speech texts take 8202 bytes; the speech block holds 8191\n"},
        {"render --tail nan -o " + out, "songtool: --tail takes auto or seconds from 0 to 3600, not \"nan\"\n"},
        {"speak 'hh' --seconds -NaN -o " + out,
         "songtool: --seconds: -NaN is not a finite number\n(songtool --help, or songtool COMMAND --help, lists the "
         "options)\n"},
        // Too long for a WAV's 32-bit sizes, and RF64 needs a file it can go back in: known at
        // the start, so refused before anything is rendered.
        {"render " + d + "day.song -o /dev/null",
         "songtool: /dev/null: too long for a WAV file: 3810240000 frames take 15240960000 bytes; its 32-bit sizes "
         "hold 1073741814 frames; RF64, which holds it, needs a file that can be sought, not a pipe or a device\n"},
    };
    for (const Case& c : cases) {
        const CommandRun run = shell(TOOL + " " + c.args);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_EQ(run.err, c.message) << c.args;
    }
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"day.song", "header.toml", "key.toml"}));
}

TEST(HostileInput, StandardOutputsThatFailAreReportedAndAClosedStderrIsNoFailure)
{
    ScratchDirectory s("hostile");
    const std::string wav = s.path + "/song.wav";
    const std::string lost = "songtool: standard output: write failed";
    struct Case {
        std::string command;
        int status;
        std::string message;  // the beginning of stderr
    };
    const Case cases[] = {
        {TOOL + " info >&-", 1, lost},
        {TOOL + " info >/dev/full", 1, lost},
        {TOOL + " trace >/dev/full", 1, lost},
        {TOOL + " render --threads 1 --quiet --meters -o " + wav + " " DEMO_IMAGE " >/dev/full", 1, lost},
        // Nothing reads the report or the summary any more: still a finished job.
        {"( sleep 0.3; " + TOOL + " note -o " + wav + "; echo $? >" + s.path + "/status.new; mv " + s.path +
             "/status.new " + s.path + "/status ) 2>&1 | true; for i in $(seq 600); do [ -f " + s.path +
             "/status ] && break; sleep 0.1; done; cat " + s.path + "/status >&2",
         0, "0\n"},
    };
    for (const Case& c : cases) {
        const CommandRun run = shell(c.command);
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << c.command << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(lost), std::string::npos) << c.command << ": " << run.err;
        }
    }
}

TEST(HostileInput, AnEmptySpeechFileIsWarnedOf)
{
    ScratchDirectory s("hostile");
    writeFile(s.path + "/empty.txt", "");
    const CommandRun run = shell(TOOL + " build " COMPILER_TEST_DATA "/tune.mid --patches " SONG_BANK " --speech " +
                              s.path + "/empty.txt -o " + s.path + "/tune.song");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("songtool: warning: " + s.path + "/empty.txt: the file is empty; every lyric of the song "
                            "will be silent\n",
                            0),
              0u)
        << run.err;
}

// A render of the embedded song takes seconds: a signal during it ends the program with the
// shell's status for that signal, the temporary removed and the old file kept.
TEST(HostileInput, ASignalDuringARenderLeavesNothingBehind)
{
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        ScratchDirectory s("hostile");
        const std::string wav = s.path + "/song.wav";
        writeFile(wav, "an older file");
        std::string output = "-o" + wav;
        char* argv[] = {const_cast<char*>(TOOL.c_str()), const_cast<char*>("render"), const_cast<char*>("--quiet"),
                        output.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, TOOL.c_str(), nullptr, nullptr, argv, environ), 0);
        // Until the render's temporary exists: seen twice in a row, as the output's check
        // before the render makes one for an instant and removes it.
        for (int i = 0, seen = 0; i < 500 && seen < 2; ++i) {
            usleep(10000);
            seen = s.entries().size() < 2 ? 0 : seen + 1;
        }
        EXPECT_EQ(s.entries().size(), 2u) << "no temporary appeared";
        kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(s.entries(), std::vector<std::string>{"song.wav"});
        EXPECT_EQ(readFile(wav), "an older file");
    }
}

// What an output path is decides how it is written, for WAV files and whole files alike.
TEST(HostileInput, OutputsFollowLinksKeepModesAndLeaveDevicesAlone)
{
    ScratchDirectory s("hostile");
    const std::string d = s.path + "/";
    writeFile(d + "real.wav", "old");
    ASSERT_EQ(symlink("real.wav", (d + "link.wav").c_str()), 0);
    writeFile(d + "private.toml", "old");
    ASSERT_EQ(chmod((d + "private.toml").c_str(), 0600), 0);
    writeFile(d + "real.mid", "old");
    ASSERT_EQ(symlink((d + "real.mid").c_str(), (d + "link.mid").c_str()), 0);
    ASSERT_EQ(mkdir((d + "folder").c_str(), 0755), 0);

    for (const std::string& args : {"note -o " + d + "link.wav", "patches -o " + d + "private.toml",
                                    "export-midi -o " + d + "link.mid", std::string("note -o /dev/null")}) {
        const CommandRun run = shell(TOOL + " " + args);
        EXPECT_EQ(run.status, 0) << args << ": " << run.err;
    }
    struct stat st;
    for (const char* link : {"link.wav", "link.mid"}) {
        ASSERT_EQ(lstat((d + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(readFile(d + "real.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(readFile(d + "real.mid").substr(0, 4), "MThd");
    ASSERT_EQ(stat((d + "private.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(d + "private.toml").find("[globals]"), std::string::npos);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const CommandRun folder = shell(TOOL + " note -o " + d + "folder");
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "songtool: " + d + "folder: cannot replace: Is a directory\n");
    EXPECT_EQ(s.entries(),
              (std::vector<std::string>{"folder", "link.mid", "link.wav", "private.toml", "real.mid", "real.wav"}));
}

} // namespace
