// The window's behaviour apart from any toolkit: the Play/Stop and Render Wave commands, the
// close, the progress display and the polling control loop, over two small interfaces that
// the window-system layer implements and tests fake.
#pragma once

#include <cstdint>

#include "player/SongPlayer.h"

constexpr int WINDOW_WIDTH = 280;
constexpr int WINDOW_HEIGHT = 66;
constexpr uint32_t IDLE_SLEEP_MS = 15;
constexpr int PROGRESS_RANGE = 100;  // the bar runs from 0 to this

inline constexpr const char* WINDOW_TITLE = "Quelvane - Tallisk";
inline constexpr const char* CAPTION_PLAY = "Play";
inline constexpr const char* CAPTION_STOP = "Stop";
inline constexpr const char* CAPTION_RENDER = "Render Wave";
inline constexpr const char* CAPTION_WAIT = "Wait...";
inline constexpr const char* RENDER_FILE_NAME = "quelvaneBank2.wav";  // in the current directory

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

// What the shell asks of the song: the facade's calls and the sound output's volume.
class ShellSong {
public:
    virtual ~ShellSong() = default;
    virtual void play(int32_t startMs) = 0;
    virtual void stop(int32_t fadeMs) = 0;
    virtual bool isPlaying() = 0;
    virtual bool renderToFile(const char* fileName, ProgressCallback progress, void* progressContext) = 0;
    // 1.0 for full scale.
    virtual void setVolume(float volume) = 0;
};

// The window as the shell drives it, and the message queue its loop polls.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    // A button's caption, shown at once.
    virtual void setCaption(Control button, const char* text) = 0;
    // The bar's position, painted at once; the bar clamps it to 0..PROGRESS_RANGE.
    virtual void setProgress(int position) = 0;
    // Queues a command from `control`, exactly as its click would arrive.
    virtual void postCommand(Control control) = 0;
    // Dispatches what waits in the queue; false, at once, when nothing does.
    virtual bool dispatchMessages() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    // Escape is down, or was pressed since the last call, whichever window has the focus.
    virtual bool escapePressed() = 0;
    virtual void destroy() = 0;
    virtual bool destroyed() const = 0;
};

enum class ShellState { Idle, Playing, Rendering };

class Shell {
public:
    Shell(ShellSong& shellSong, ShellWindow& shellWindow) : song(shellSong), window(shellWindow) {}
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

    // The bar's position for a fraction done: f × 100 in double, truncated toward zero.
    static int progressPosition(float fraction);
    // The render's ProgressCallback; `context` is the shell.
    static void onRenderProgress(void* context, float fraction);

    // 1 while the shell has started playback: it decides what Play/Stop means.
    uint32_t playingFlag = 0;

private:
    ShellSong& song;
    ShellWindow& window;
    bool rendering = false;
};
