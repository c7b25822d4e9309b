// The window on Win32: a topmost popup without a caption bar holding the four controls. Its
// window procedure forwards clicks and the close to the shell; it serves the shell as its
// window and message queue.
#pragma once

#include <windows.h>

#include <string>

#include "app/Shell.h"

namespace tallisk {

// The window class's name: one character, the byte 0xA0.
inline constexpr const char* WINDOW_CLASS_NAME = "\xA0";

class Win32ShellWindow final : public ShellWindow {
public:
    // `labelText`: what the label shows at rest; `windowTitle`: the window's title.
    explicit Win32ShellWindow(const char* labelText, const char* windowTitle = WINDOW_TITLE)
        : address(labelText), title(windowTitle)
    {
    }
    ~Win32ShellWindow() override;
    Win32ShellWindow(const Win32ShellWindow&) = delete;
    Win32ShellWindow& operator=(const Win32ShellWindow&) = delete;

    // Registers the class and makes the window, visible at once and centred on the screen,
    // with its controls; false, with GetLastError's code in `error`, when that fails.
    bool create(DWORD& error);
    // Where commands and the close go; until then they are dropped.
    void attach(Shell& commandTarget) { shell = &commandTarget; }
    // Shown and painted as the program's first window.
    void show();
    HWND handle() const { return main; }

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
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The progress bar painted here, the playing time written over it.
    static LRESULT CALLBACK barProcedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam);
    // The label painted here: a disabled static's own text is grey, faint on the face, and
    // wraps onto a second line that the control's height cuts off.
    static LRESULT CALLBACK labelProcedure(HWND label, UINT message, WPARAM wParam, LPARAM lParam);
    void paintLabel();
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND controlWindow(Control control) const;

    const char* address;
    const char* title;
    HWND main = nullptr;
    HWND playStop = nullptr;
    HWND label = nullptr;
    HWND renderWave = nullptr;
    HWND progress = nullptr;
    Shell* shell = nullptr;
    WNDPROC barDefault = nullptr;
    WNDPROC labelDefault = nullptr;
    LabelKind labelKind = LabelKind::Resting;
    // The bar's fill: blue while the song plays, amber while a file is written, as on Linux.
    COLORREF barColour = RGB(232, 164, 64);
    HFONT barFont = nullptr;
    std::string barTime;  // written over the bar while the song plays
    bool isDestroyed = false;
};

}  // namespace tallisk
