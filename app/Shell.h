// The window's behaviour apart from any toolkit: the Play/Stop and Render Wave commands, the
// close, the bar (a render's progress, the playing song's place), what the label and the
// message stream tell, and the polling control loop, over two small interfaces that the
// window-system layer implements and tests fake.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "app/ShellFace.h"
#include "player/SongPlayer.h"

namespace tallisk {

constexpr uint32_t IDLE_SLEEP_MS = 15;
constexpr int PROGRESS_RANGE = 100;  // the bar runs from 0 to this

// Where the window sits on a screen of that size: centred, the halves truncated toward zero.
struct WindowPosition {
    int x, y;
};
constexpr WindowPosition centredPosition(int screenWidth, int screenHeight)
{
    return {(screenWidth - WINDOW_WIDTH) / 2, (screenHeight - WINDOW_HEIGHT) / 2};
}

// The controls; commands are told apart by the control that sends them.
enum class Control { PlayStop, Label, RenderWave, Progress };

// What the label shows: its resting text, or news of a render that worked or failed.
enum class LabelKind { Resting, Done, Failed };

// What the shell asks of the song: the facade's calls and the sound output's volume.
class ShellSong {
public:
    virtual ~ShellSong() = default;
    virtual void play(int32_t startMs) = 0;
    virtual void stop(int32_t fadeMs) = 0;
    virtual bool isPlaying() = 0;
    // False, with `error` told why, when no complete file was written.
    virtual bool renderToFile(const char* fileName, ProgressCallback progress, void* progressContext,
                              std::string& error) = 0;
    // 1.0 for full scale.
    virtual void setVolume(float volume) = 0;
    // How far the song has been heard since play, in milliseconds; false when nothing tells.
    virtual bool playPosition(uint32_t& positionMs) = 0;
    // The song's length in milliseconds.
    virtual uint32_t lengthMs() = 0;
};

// The window as the shell drives it, and the message queue its loop polls.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    // A button's caption, shown at once.
    virtual void setCaption(Control button, const char* text) = 0;
    // The bar's position, painted at once, with no text; the bar clamps it to 0..PROGRESS_RANGE.
    virtual void setProgress(int position) = 0;
    // The bar as the playing song's place: `fraction` (0..1) filled, `time` written on it.
    virtual void setPlayPosition(float fraction, const char* time) = 0;
    // The label's text, of that kind; `detail`, which may be null, says more where the window
    // can show it.
    virtual void setLabel(const char* text, const char* detail, LabelKind kind) = 0;
    // A button that is off shows so and sends no commands.
    virtual void setEnabled(Control button, bool enabled) = 0;
    // Queues a command from `control`, exactly as its click would arrive.
    virtual void postCommand(Control control) = 0;
    // Dispatches what waits in the queue; false, at once, when nothing does.
    virtual bool dispatchMessages() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    // Escape was pressed since the last call, whichever window had the focus, however briefly.
    virtual bool escapePressed() = 0;
    virtual void destroy() = 0;
    virtual bool destroyed() const = 0;
};

enum class ShellState { Idle, Playing, Rendering };

// What the shell tells about something that happened: a short text for the label and the
// whole story, for the label's tooltip and, after the program's name, the message stream.
struct ShellMessage {
    std::string label;
    std::string detail;
    LabelKind kind;
};

class Shell {
public:
    // `idleLabel` is what the label shows when it has nothing to report (labelText's choice);
    // messages go to `messages` as well as to the label.
    Shell(ShellSong& shellSong, ShellWindow& shellWindow, std::string idleLabel = WINDOW_TITLE,
          std::FILE* messages = stderr)
        : song(shellSong), window(shellWindow), idle(std::move(idleLabel)), messageStream(messages)
    {
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // A command from a control: a click, or one the loop posted.
    void command(Control from);
    // The window's close (its keyboard shortcut or the window manager's close).
    void close() { window.destroy(); }
    // One pass of the control loop; false once the loop is to end.
    bool loopPass();
    // The control loop, until Escape or the window's end.
    void run();
    ShellState state() const;
    // No sound device could be opened: Play is off and says so; Render Wave still works.
    void soundMissing();
    // Where Render Wave writes, in the current directory (RENDER_FILE_NAME unless told).
    void renderInto(std::string fileName) { renderFile = std::move(fileName); }

    // The label's resting text: the web address the build set, else the song's title, else
    // the window's title.
    static std::string labelText(const char* webAddress, const char* songTitle);
    // "m:ss / m:ss": the position truncated to whole seconds, the length rounded to the
    // nearest, as a listener would give it.
    static std::string timeText(uint32_t positionMs, uint32_t lengthMs);
    // How much of the bar the position fills, 0 to 1; 0 for a song without a length.
    static float playFraction(uint32_t positionMs, uint32_t lengthMs);
    // What a finished render says: `path` is where the file now is; on the label a path in
    // `home` (which may be null) starts with "~".
    static ShellMessage renderDone(const std::string& path, const char* home);
    // What a failed render says: `error` names the file and the reason, the reason last.
    static ShellMessage renderFailed(const std::string& error);
    static ShellMessage noSound();
    // A file name for a song's render made from its title, safe on every system: the
    // characters no file system takes become "_", a name Windows keeps for a device gets one
    // more, it neither starts nor ends with a blank or a dot, and it holds at most
    // MAX_FILE_STEM bytes; `fallback` where nothing of the title is left. Without ".wav".
    static std::string fileStem(const std::string& title, const std::string& fallback);
    static constexpr size_t MAX_FILE_STEM = 96;
    // `text` within `room` by `width` (a text's width in the label's font): whole, or its two
    // ends around an ellipsis. A path loses whole folders from its middle, so that its end
    // shows the file; other texts keep twice as much of their end, where a reason is. UTF-8
    // sequences are never cut.
    static std::string fitText(const std::string& text, int room, const std::function<int(const std::string&)>& width);

    // The bar's position for a fraction done: f × 100 in double, truncated toward zero.
    static int progressPosition(float fraction);
    // The render's ProgressCallback; `context` is the shell.
    static void onRenderProgress(void* context, float fraction);

    // 1 while the shell has started playback: it decides what Play/Stop means.
    uint32_t playingFlag = 0;

private:
    void restoreLabel();
    void tell(const ShellMessage& message);
    void showPlayPosition();

    ShellSong& song;
    ShellWindow& window;
    std::string idle;
    std::string renderFile = RENDER_FILE_NAME;
    std::FILE* messageStream;
    bool rendering = false;
    bool soundOff = false;
    bool labelChanged = false;  // the label shows a message rather than the idle text
};

}  // namespace tallisk
