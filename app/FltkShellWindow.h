// The window on FLTK: a popup without a caption bar holding the four controls, drawn in the
// program's own colours. It forwards clicks and the close to the shell, and serves the shell
// as its window and message queue.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "app/Shell.h"

class Fl_Widget;
namespace tallisk {

// The thin frame and the sunken client edge around the controls, in pixels per side.
constexpr int FRAME_WIDTH = 3;

class FltkShellWindow final : public ShellWindow {
public:
    // The window and its controls, centred on the first screen, not yet shown, with
    // `labelText` on the label; the display must be open. Escape is watched from here on.
    explicit FltkShellWindow(const char* labelText, const char* windowTitle = WINDOW_TITLE);
    ~FltkShellWindow() override;
    FltkShellWindow(const FltkShellWindow&) = delete;
    FltkShellWindow& operator=(const FltkShellWindow&) = delete;

    // A message in a window of the same colours, centred, until it is dismissed; the display
    // must be open.
    static void alert(const char* title, const std::string& message);

    // Where commands and the close go; until then they are dropped.
    void attach(Shell& commandTarget) { shell = &commandTarget; }
    // Another place than the centre, before show.
    void moveTo(int x, int y);
    // Maps the window and asks for it to be kept above the others and listed in the taskbar.
    void show();
    // The X window, once shown.
    unsigned long xid() const;

    void setCaption(Control button, const char* text) override;
    void setProgress(int position) override;
    void setPlayPosition(float fraction, const char* time) override;
    void setLabel(const char* text, const char* detail, LabelKind kind) override;
    void setEnabled(Control button, bool enabled) override;
    void postCommand(Control control) override;
    bool dispatchMessages() override;
    void sleep(uint32_t milliseconds) override;
    bool escapePressed() override;
    void destroy() override;
    bool destroyed() const override { return isDestroyed; }

private:
    class MainWindow;
    class AlertWindow;
    class Button;
    class Label;
    class Bar;

    static void onButton(Fl_Widget* button, void* self);
    static void onPosted(void* self);
    Button* button(Control control) const;
    void forward(Control from);
    void forwardClose();

    std::unique_ptr<MainWindow> window;
    Button* playStop = nullptr;
    Label* label = nullptr;
    Button* renderWave = nullptr;
    Bar* bar = nullptr;
    Shell* shell = nullptr;
    std::deque<Control> posted;
    bool escapeSeen = false;  // an Escape press was seen since the last query
    bool isDestroyed = false;
};

}  // namespace tallisk
