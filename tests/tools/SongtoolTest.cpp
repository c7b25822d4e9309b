// songtool as a user runs it: output on stdout, errors on stderr with a failing status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "data/DemoSong.h"
#include "player/SongLoader.h"
#include "player/StepTrace.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun songtool(const std::string& args)
{
    std::string errFile = testing::TempDir() + "songtool_stderr_" + std::to_string(getpid());
    std::string command = std::string(SONGTOOL) + " " + args + " 2>" + errFile;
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

    ToolRun at48k = songtool(std::string("info --json --rate 48000 ") + DEMO_IMAGE);
    ASSERT_EQ(at48k.status, 0) << at48k.err;
    EXPECT_GT(nlohmann::json::parse(at48k.out)["lengthFrames"], info["lengthFrames"]);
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

} // namespace
