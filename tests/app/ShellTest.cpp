// The shell without a display: its commands, states and control loop over a fake window and
// song, then over the real player, with a render into a file and a song that ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "audio/NullSoundOutput.h"
#include "audio/SoundStream.h"
#include "audio/VirtualRing.h"
#include "player/SongFacade.h"
#include "tests/audio/LiveTestSong.h"

using namespace tallisk;

namespace {

// Records every call as one line; plays until stopped or told that the song has ended.
struct FakeShellSong final : ShellSong {
    std::vector<std::string> calls;
    bool playing = false;
    bool renderSucceeds = true;
    std::vector<float> fractions = {0.25f, 0.5f, 1.00283f};  // what a render reports
    std::function<void()> duringRender;

    void play(int32_t startMs) override
    {
        calls.push_back("play " + std::to_string(startMs));
        playing = true;
    }
    void stop(int32_t fadeMs) override
    {
        calls.push_back("stop " + std::to_string(fadeMs));
        playing = false;
    }
    bool isPlaying() override { return playing; }
    bool renderToFile(const char* fileName, ProgressCallback progress, void* progressContext,
                      std::string& error) override
    {
        calls.push_back(std::string("render ") + fileName);
        for (float f : fractions)
            progress(progressContext, f);
        if (duringRender)
            duringRender();
        if (!renderSucceeds)
            error = renderError;
        return renderSucceeds;
    }
    void setVolume(float volume) override { calls.push_back("volume " + std::to_string(volume)); }
    bool playPosition(uint32_t& positionMs) override
    {
        positionMs = position;
        return positionKnown;
    }
    uint32_t lengthMs() override { return length; }

    std::string renderError = "quelvaneBank2.wav: cannot create: Permission denied";
    uint32_t position = 0;
    bool positionKnown = true;
    uint32_t length = 190000;
};

// A window whose queue holds clicks and posted commands, taken one per dispatch.
struct FakeWindow final : ShellWindow {
    Shell* shell = nullptr;
    std::map<Control, std::string> captions = {{Control::PlayStop, CAPTION_PLAY},
                                               {Control::RenderWave, CAPTION_RENDER}};
    std::vector<int> positions;       // every position the bar was given
    std::vector<std::string> times;  // every play position: "fraction time"
    std::string label = "resting";
    std::string detail;
    LabelKind labelKind = LabelKind::Resting;
    bool playOn = true;
    bool renderOn = true;
    std::deque<Control> queue;
    std::vector<Control> postedByShell;
    std::vector<uint32_t> sleeps;
    bool escape = false;
    bool gone = false;

    void setCaption(Control button, const char* text) override { captions[button] = text; }
    void setProgress(int position) override { positions.push_back(position); }
    void setPlayPosition(float fraction, const char* time) override
    {
        times.push_back(std::to_string(fraction).substr(0, 5) + " " + time);
    }
    void setLabel(const char* text, const char* more, LabelKind kind) override
    {
        label = text;
        detail = more != nullptr ? more : "";
        labelKind = kind;
    }
    void setEnabled(Control button, bool enabled) override
    {
        (button == Control::PlayStop ? playOn : renderOn) = enabled;
    }
    void postCommand(Control control) override
    {
        postedByShell.push_back(control);
        queue.push_back(control);
    }
    bool dispatchMessages() override
    {
        if (queue.empty())
            return false;
        const Control c = queue.front();
        queue.pop_front();
        shell->command(c);
        return true;
    }
    void sleep(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
    bool escapePressed() override { return escape; }
    void destroy() override { gone = true; }
    bool destroyed() const override { return gone; }
};

// What the shell wrote to its message stream: a scratch file read back.
struct MessageStream {
    std::FILE* file = std::tmpfile();
    ~MessageStream() { std::fclose(file); }
    std::string text() const
    {
        std::string all;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            all += char(c);
        return all;
    }
};

struct ShellFixture : ::testing::Test {
    FakeShellSong song;
    FakeWindow window;
    MessageStream messages;
    Shell shell{song, window, "resting", messages.file};

    void SetUp() override { window.shell = &shell; }
    const std::string& playCaption() { return window.captions[Control::PlayStop]; }
    const std::string& renderCaption() { return window.captions[Control::RenderWave]; }
};

using Calls = std::vector<std::string>;

TEST_F(ShellFixture, PlayStopTogglesPlaybackAndCaption)
{
    EXPECT_EQ(shell.state(), ShellState::Idle);
    shell.command(Control::PlayStop);
    EXPECT_EQ(shell.state(), ShellState::Playing);
    EXPECT_EQ(shell.playingFlag, 1u);
    EXPECT_EQ(playCaption(), "Stop");
    EXPECT_EQ(song.calls, (Calls{"play 0", "volume 1.000000"}));

    shell.command(Control::PlayStop);
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_EQ(shell.playingFlag, 0u);
    EXPECT_EQ(playCaption(), "Play");
    EXPECT_EQ(song.calls.back(), "stop 0");

    shell.command(Control::PlayStop);
    EXPECT_EQ(playCaption(), "Stop");
    EXPECT_TRUE(song.playing);
}

TEST_F(ShellFixture, CommandsFromOtherControlsDoNothing)
{
    shell.command(Control::Label);
    shell.command(Control::Progress);
    EXPECT_TRUE(song.calls.empty());
    EXPECT_EQ(playCaption(), "Play");
    EXPECT_EQ(shell.state(), ShellState::Idle);
}

TEST_F(ShellFixture, SongsEndPostsTheClickThatStopsIt)
{
    shell.command(Control::PlayStop);
    // While the song plays the idle loop only sleeps.
    EXPECT_TRUE(shell.loopPass());
    EXPECT_TRUE(window.postedByShell.empty());

    song.playing = false;  // the player has reached the end
    EXPECT_TRUE(shell.loopPass());
    ASSERT_EQ(window.postedByShell, std::vector<Control>{Control::PlayStop});
    EXPECT_EQ(playCaption(), "Stop");  // posted, not yet handled

    EXPECT_TRUE(shell.loopPass());  // takes the posted click
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_EQ(playCaption(), "Play");
    EXPECT_EQ(song.calls.back(), "stop 0");

    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(window.postedByShell.size(), 1u);
}

TEST_F(ShellFixture, LoopSleepsOnlyWhenNothingWasDispatched)
{
    window.queue = {Control::Label, Control::Label};
    EXPECT_TRUE(shell.loopPass());
    EXPECT_TRUE(shell.loopPass());
    EXPECT_TRUE(window.sleeps.empty());
    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(window.sleeps, std::vector<uint32_t>{IDLE_SLEEP_MS});
    EXPECT_EQ(IDLE_SLEEP_MS, 15u);
}

TEST_F(ShellFixture, LoopEndsOnEscapeOrWhenTheWindowIsClosed)
{
    window.escape = true;
    EXPECT_FALSE(shell.loopPass());

    window.escape = false;
    EXPECT_TRUE(shell.loopPass());
    shell.close();
    EXPECT_TRUE(window.gone);
    EXPECT_FALSE(shell.loopPass());
}

TEST_F(ShellFixture, EscapeEndsTheLoopEvenWhileAMessageIsDispatched)
{
    window.queue = {Control::PlayStop};
    window.escape = true;
    EXPECT_FALSE(shell.loopPass());
    EXPECT_EQ(playCaption(), "Stop");
}

TEST_F(ShellFixture, RenderWaveWhilePlayingDoesNothingAndIsOff)
{
    shell.command(Control::PlayStop);
    EXPECT_FALSE(window.renderOn);
    const Calls before = song.calls;
    shell.command(Control::RenderWave);
    EXPECT_EQ(song.calls, before);
    EXPECT_EQ(renderCaption(), "Render Wave");
    EXPECT_TRUE(window.positions.empty());
    EXPECT_EQ(shell.state(), ShellState::Playing);

    shell.command(Control::PlayStop);
    EXPECT_TRUE(window.renderOn);
    // The song's own end turns it on again, through the click the loop posts.
    shell.command(Control::PlayStop);
    song.playing = false;
    shell.loopPass();
    shell.loopPass();
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_TRUE(window.renderOn);
}

TEST_F(ShellFixture, RenderWaveWritesWhereItIsTold)
{
    shell.renderInto("Packed Demo.wav");
    shell.command(Control::RenderWave);
    EXPECT_EQ(song.calls.front(), "render Packed Demo.wav");
    EXPECT_NE(window.label.find("Packed Demo.wav"), std::string::npos) << window.label;
}

TEST_F(ShellFixture, RenderAfterStopWritesTheFileAndLeavesThePlayerStopped)
{
    shell.command(Control::PlayStop);
    shell.command(Control::PlayStop);
    song.calls.clear();
    window.positions.clear();
    ShellState seen = ShellState::Idle;
    std::string captionSeen;
    song.duringRender = [&] {
        seen = shell.state();
        captionSeen = renderCaption();
    };
    shell.command(Control::RenderWave);
    EXPECT_EQ(seen, ShellState::Rendering);
    EXPECT_EQ(captionSeen, "Wait...");
    EXPECT_EQ(renderCaption(), "Render Wave");
    EXPECT_EQ(playCaption(), "Play");
    EXPECT_EQ(song.calls, (Calls{"render quelvaneBank2.wav", "stop 0"}));
    EXPECT_EQ(window.positions, (std::vector<int>{25, 50, 100}));
    EXPECT_EQ(shell.state(), ShellState::Idle);
}

TEST_F(ShellFixture, FailedRenderSaysWhyOnTheLabelAndInTheMessages)
{
    song.renderSucceeds = false;
    song.fractions = {0.25f};
    shell.command(Control::RenderWave);
    EXPECT_EQ(renderCaption(), "Render Wave");
    EXPECT_EQ(song.calls, (Calls{"render quelvaneBank2.wav", "stop 0"}));
    EXPECT_EQ(window.positions, std::vector<int>{25});  // the bar keeps where it was
    EXPECT_EQ(window.label, "Not saved: Permission denied");
    EXPECT_EQ(window.labelKind, LabelKind::Failed);
    const std::string told = "Render Wave failed: quelvaneBank2.wav: cannot create: Permission denied";
    EXPECT_EQ(window.detail, told);
    EXPECT_EQ(messages.text(), "tallisk: " + told + "\n");
}

TEST_F(ShellFixture, FinishedRenderSaysWhereTheFileIs)
{
    shell.command(Control::RenderWave);
    const std::string path = (std::filesystem::current_path() / RENDER_FILE_NAME).string();
    EXPECT_EQ(window.labelKind, LabelKind::Done);
    EXPECT_EQ(window.detail, "saved the song as " + path);
    EXPECT_EQ(messages.text(), "tallisk: " + window.detail + "\n");
    EXPECT_NE(window.label.find(RENDER_FILE_NAME), std::string::npos) << window.label;
}

// The news stays until the next command, which shows the resting text again.
TEST_F(ShellFixture, NextCommandPutsTheRestingLabelBack)
{
    for (Control next : {Control::PlayStop, Control::RenderWave}) {
        song.renderSucceeds = false;
        shell.command(Control::RenderWave);
        ASSERT_EQ(window.labelKind, LabelKind::Failed);
        song.renderSucceeds = true;
        bool restingDuringRender = false;
        song.duringRender = [&] { restingDuringRender = window.labelKind == LabelKind::Resting; };
        shell.command(next);
        if (next == Control::PlayStop) {
            EXPECT_EQ(window.label, "resting");
            EXPECT_EQ(window.detail, "");
            EXPECT_EQ(window.labelKind, LabelKind::Resting);
            shell.command(Control::PlayStop);
        } else {
            EXPECT_TRUE(restingDuringRender);
            EXPECT_EQ(window.labelKind, LabelKind::Done);
        }
        song.duringRender = nullptr;
    }
}

TEST_F(ShellFixture, PlayingShowsThePositionAndStopEmptiesTheBar)
{
    song.position = 0;
    shell.command(Control::PlayStop);
    ASSERT_EQ(window.times, std::vector<std::string>{"0.000 0:00 / 3:10"});
    song.position = 83999;
    EXPECT_TRUE(shell.loopPass());
    song.position = 190000 + 770;  // the length is in whole seconds; the song runs a little longer
    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(window.times, (std::vector<std::string>{"0.000 0:00 / 3:10", "0.442 1:23 / 3:10", "1.000 3:10 / 3:10"}));

    song.positionKnown = false;  // an output that cannot tell: the start
    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(window.times.back(), "0.000 0:00 / 3:10");

    shell.command(Control::PlayStop);
    EXPECT_EQ(window.positions, std::vector<int>{0});
    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(window.times.size(), 4u);  // no position while stopped
}

TEST_F(ShellFixture, WithoutSoundPlayIsOffAndRenderWaveStillWorks)
{
    shell.soundMissing();
    EXPECT_EQ(playCaption(), "No sound");
    EXPECT_FALSE(window.playOn);
    EXPECT_EQ(messages.text(), "tallisk: no sound device could be opened: Play is off; Render Wave still works\n");

    shell.command(Control::PlayStop);  // a click that the window let through
    EXPECT_TRUE(song.calls.empty());
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_EQ(playCaption(), "No sound");

    shell.command(Control::RenderWave);
    EXPECT_EQ(song.calls, (Calls{"render quelvaneBank2.wav", "stop 0"}));
    EXPECT_EQ(window.labelKind, LabelKind::Done);
    EXPECT_EQ(playCaption(), "No sound");
}

// Render Wave after the song has ended but before the loop noticed: the loop's click still comes.
TEST_F(ShellFixture, RenderAfterTheSongsEndStillGetsTheStopClick)
{
    shell.command(Control::PlayStop);
    song.playing = false;
    shell.command(Control::RenderWave);
    EXPECT_EQ(song.calls.back(), "stop 0");
    EXPECT_EQ(playCaption(), "Stop");
    EXPECT_TRUE(shell.loopPass());
    EXPECT_TRUE(shell.loopPass());
    EXPECT_EQ(playCaption(), "Play");
    EXPECT_EQ(shell.playingFlag, 0u);
}

TEST(ShellProgress, FractionTimesHundredTruncatedTowardZero)
{
    struct Case {
        float fraction;
        int position;
    };
    const Case cases[] = {
        {0.0f, 0},     {0.005f, 0}, {0.29f, 28},  // 0.29f is 0.28999999..., so 28, not 29
        {0.5f, 50},    {0.999999f, 99},           {1.0f, 100},
        {1.00283f, 100},  // the last fraction of a song that is not a whole number of seconds
        {1.5f, 150},      // above the range: the bar clamps it, not this
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::progressPosition(c.fraction), c.position) << c.fraction;
}

TEST(ShellTexts, TimeIsThePlaceTruncatedOverTheLengthRounded)
{
    struct Case {
        uint32_t positionMs, lengthMs;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "0:00 / 0:00"},
        {83999, 190000, "1:23 / 3:10"},
        {59999, 60000, "0:59 / 1:00"},
        {273000, 273000, "4:33 / 4:33"},
        {3723000, 5999000, "62:03 / 99:59"},  // minutes do not wrap into hours
        {7000, 7980, "0:07 / 0:08"},
        {0, 7499, "0:00 / 0:07"},
        {0, 7500, "0:00 / 0:08"},
        {0, 499, "0:00 / 0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::timeText(c.positionMs, c.lengthMs), c.text) << c.positionMs;
}

TEST(ShellTexts, FractionOfTheBarHeldToOne)
{
    struct Case {
        uint32_t positionMs, lengthMs;
        float fraction;
    };
    const Case cases[] = {
        {0, 190000, 0.0f}, {95000, 190000, 0.5f}, {190000, 190000, 1.0f}, {200000, 190000, 1.0f},
        {500, 0, 0.0f},  // a song shorter than a second has no length to measure against
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::playFraction(c.positionMs, c.lengthMs), c.fraction) << c.positionMs;
}

TEST(ShellTexts, LabelRestsOnTheWebAddressElseTheTitleNeverEmpty)
{
    struct Case {
        const char* webAddress;
        const char* title;
        const char* label;
    };
    const Case cases[] = {
        {"www.quelvane.org", "Under a Silver Sky", "www.quelvane.org"},
        {"", "Under a Silver Sky", "Under a Silver Sky"},
        {nullptr, "Under a Silver Sky", "Under a Silver Sky"},
        {"", "", "Quelvane - Tallisk"},
        {nullptr, nullptr, "Quelvane - Tallisk"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::labelText(c.webAddress, c.title), c.label) << (c.title != nullptr ? c.title : "(null)");
}

TEST(ShellTexts, RenderNewsForTheLabel)
{
    struct Case {
        ShellMessage message;
        const char* label;
    };
    const Case cases[] = {
        {Shell::renderDone("/home/ann/Music/quelvaneBank2.wav", "/home/ann"), "Saved ~/Music/quelvaneBank2.wav"},
        {Shell::renderDone("/home/ann/quelvaneBank2.wav", "/home/ann/"), "Saved /home/ann/quelvaneBank2.wav"},
        {Shell::renderDone("/home/anna/quelvaneBank2.wav", "/home/ann"), "Saved /home/anna/quelvaneBank2.wav"},
        {Shell::renderDone("/quelvaneBank2.wav", "/"), "Saved /quelvaneBank2.wav"},
        {Shell::renderDone("/tmp/quelvaneBank2.wav", nullptr), "Saved /tmp/quelvaneBank2.wav"},
        {Shell::renderFailed("quelvaneBank2.wav: cannot replace: Is a directory"), "Not saved: Is a directory"},
        {Shell::renderFailed("no song is open"), "Not saved: no song is open"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message.label, c.label);
    // The whole path stays in the detail.
    EXPECT_EQ(cases[0].message.detail, "saved the song as /home/ann/Music/quelvaneBank2.wav");
}

TEST(ShellTexts, RenderFileNamesMadeFromTitles)
{
    struct Case {
        std::string title;
        std::string stem;
    };
    const Case cases[] = {
        {"My Song", "My Song"},
        {"AC/DC: Back in Black?", "AC_DC_ Back in Black_"},
        {"  ..hidden.  ", "hidden"},
        {"a\tb\nc", "a_b_c"},
        {"con", "con_"},
        {"Com3.remix", "Com3_.remix"},
        {"CONCERT", "CONCERT"},
        {"", "mysong"},
        {"///", "mysong"},
        {"...", "mysong"},
        {std::string(200, 'x'), std::string(Shell::MAX_FILE_STEM, 'x')},
#if !defined(_WIN32)
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {std::string(Shell::MAX_FILE_STEM - 1, 'x') + "\xC3\xA9", std::string(Shell::MAX_FILE_STEM - 1, 'x')},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::fileStem(c.title, "mysong"), c.stem) << c.title;
}

// Widths in characters, one per UTF-8 sequence, as a fixed-pitch label would measure them.
TEST(ShellTexts, LongLabelsLoseTheirMiddle)
{
    auto characters = [](const std::string& text) {
        int n = 0;
        for (unsigned char c : text)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    const std::string path = "Saved /tmp/tallisk-e2e.AbCdEf/done/quelvaneBank2.wav";
    struct Case {
        std::string text;
        int room;
        std::string fitted;
    };
    const Case cases[] = {
        {"Under a Silver Sky", 18, "Under a Silver Sky"},
        {path, 32, "Saved /\u2026/done/quelvaneBank2.wav"},  // whole folders go, the nearest first
        {path, 26, "Saved /\u2026/quelvaneBank2.wav"},
        {path, 20, "Saved \u2026vaneBank2.wav"},  // not even the file's name fits
        {"Not saved: No space left on device", 24, "Not sav\u2026e left on device"},
        {"\u00dcnder \u00e4 S\u00eflver Sky", 10, "\u00dcn\u2026ver Sky"},  // two-byte letters stay whole
        {"abc", 0, "\u2026"},
    };
    for (const Case& c : cases) {
        const std::string fitted = Shell::fitText(c.text, c.room, characters);
        EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.room;
        if (c.room > 0) {
            EXPECT_LE(characters(fitted), c.room) << c.text;
        }
    }
}

TEST(ShellWindowPlace, CentredWithTheHalvesTruncatedTowardZero)
{
    struct Case {
        int screenWidth, screenHeight;
        WindowPosition expected;
    };
    const Case cases[] = {
        {1920, 1080, {820, 507}},
        {1366, 768, {543, 351}},
        {1023, 767, {371, 350}},
        {201, 65, {-39, 0}},  // a screen smaller than the window
    };
    for (const Case& c : cases) {
        const WindowPosition p = centredPosition(c.screenWidth, c.screenHeight);
        EXPECT_EQ(p.x, c.expected.x) << c.screenWidth;
        EXPECT_EQ(p.y, c.expected.y) << c.screenHeight;
    }
}

// The shell on the program's own player through the facade, in a scratch folder.
struct FacadeShellFixture : ::testing::Test {
    std::filesystem::path folder;
    std::filesystem::path previous;
    VirtualRing ring;
    SoundStream stream{ring};
    PlayerShellSong song{stream};
    FakeWindow window;
    MessageStream messages;
    Shell shell{song, window, "resting", messages.file};
    std::vector<uint8_t> image = liveTestSong(2.0);

    void SetUp() override
    {
        window.shell = &shell;
        previous = std::filesystem::current_path();
        char pattern[] = "/tmp/shell-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        songClose();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

TEST_F(FacadeShellFixture, RenderOnlyWhenStoppedAndThePlayerStaysStopped)
{
    NullSoundOutput noSound;
    EXPECT_FALSE(songOpen(image.data(), 0, noSound));  // no sound: the shell works all the same

    shell.command(Control::PlayStop);
    EXPECT_TRUE(songIsPlaying());
    shell.command(Control::RenderWave);
    EXPECT_FALSE(std::filesystem::exists(RENDER_FILE_NAME));

    shell.command(Control::PlayStop);
    shell.command(Control::RenderWave);
    EXPECT_FALSE(songIsPlaying());
    ASSERT_TRUE(std::filesystem::exists(RENDER_FILE_NAME));
    EXPECT_EQ(std::filesystem::file_size(RENDER_FILE_NAME),
              PCM_HEADER_SIZE + uint64_t(songPlayer().lengthFrames) * RING_FRAME_BYTES);
    ASSERT_FALSE(window.positions.empty());
    EXPECT_LT(window.positions.front(), 100);
    for (size_t i = 1; i < window.positions.size(); ++i)
        EXPECT_LE(window.positions[i - 1], window.positions[i]);
    // The fraction is of the length in whole seconds: past 100 for this short song, which the
    // bar clamps.
    EXPECT_GE(window.positions.back(), 100);
    EXPECT_EQ(window.captions[Control::RenderWave], "Render Wave");
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_EQ(window.detail, "saved the song as " + (folder / RENDER_FILE_NAME).string());
}

TEST_F(FacadeShellFixture, FailedRenderReturnsTheCaptionAndLeavesThePlayerStopped)
{
    NullSoundOutput noSound;
    songOpen(image.data(), 0, noSound);
    std::filesystem::create_directory(RENDER_FILE_NAME);  // the file's name is taken by a folder
    shell.command(Control::RenderWave);
    EXPECT_TRUE(std::filesystem::is_directory(RENDER_FILE_NAME));
    EXPECT_EQ(window.captions[Control::RenderWave], "Render Wave");
    EXPECT_FALSE(songIsPlaying());
    EXPECT_EQ(shell.state(), ShellState::Idle);
    EXPECT_EQ(window.label, "Not saved: Is a directory");
    EXPECT_EQ(messages.text(), "tallisk: Render Wave failed: quelvaneBank2.wav: cannot replace: Is a directory\n");
}

TEST_F(FacadeShellFixture, LoopStopsTheSongAtItsEnd)
{
    // Twice as fast as real time: the song lasts about a second here, long enough for the
    // loop to see its place move on a loaded machine; a minute means its end was never seen.
    ring.followClock(2.0);
    ASSERT_TRUE(songOpen(image.data(), 0, stream));
    shell.command(Control::PlayStop);
    ASSERT_TRUE(songIsPlaying());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (shell.playingFlag == 1 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(shell.loopPass());
        std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_SLEEP_MS));
    }
    EXPECT_EQ(shell.playingFlag, 0u);
    EXPECT_EQ(window.postedByShell, std::vector<Control>{Control::PlayStop});
    EXPECT_EQ(window.captions[Control::PlayStop], "Play");
    EXPECT_FALSE(songIsPlaying());
    // The place heard, from the output's play cursor: from the start onwards; the player ends
    // up to a ring's worth of sound before its end is heard.
    ASSERT_GE(window.times.size(), 3u);
    EXPECT_EQ(window.times.front(), "0.000 0:00 / 0:02");  // 1.958 s, to the nearest second
    EXPECT_GT(window.times.back(), "0.300");
    for (size_t i = 1; i < window.times.size(); ++i)
        EXPECT_LE(window.times[i - 1], window.times[i]);
}

TEST_F(FacadeShellFixture, NoPlaceWithoutARunningOutput)
{
    NullSoundOutput noSound;
    songOpen(image.data(), 0, noSound);
    uint32_t position = 12345;
    EXPECT_FALSE(song.playPosition(position));
    // The song's own length, not the player's whole seconds.
    EXPECT_EQ(songPlayer().lengthMs, 1000u);
    EXPECT_EQ(song.lengthMs(), 1958u);
}

} // namespace
