// The Win32 window: class, popup, controls, the window procedure and the message polling.
#include "app/Win32ShellWindow.h"

#include <commctrl.h>

#include <algorithm>

namespace tallisk {

namespace {

constexpr DWORD MAIN_EX_STYLE = WS_EX_TOPMOST | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
constexpr DWORD MAIN_STYLE = WS_POPUP | WS_BORDER | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD BUTTON_STYLE = WS_CHILD | WS_VISIBLE | BS_FLAT;
constexpr DWORD LABEL_STYLE = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_CENTER;
constexpr DWORD PROGRESS_STYLE = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;

static_assert(MAIN_EX_STYLE == 0x308 && MAIN_STYLE == 0x90880000u);
constexpr int BAR_FONT_PIXELS = 10;
// The Linux window's bar colours, and label colours that read on the system's button face.
constexpr COLORREF PLAY_FILL = RGB(79, 163, 224);
constexpr COLORREF RENDER_FILL = RGB(232, 164, 64);
constexpr COLORREF DONE_TEXT = RGB(0, 110, 40);
constexpr COLORREF FAILED_TEXT = RGB(170, 20, 20);

struct ControlPlace {
    const char* className;
    DWORD style;
    int x, y, width, height;
};
constexpr ControlPlace PLAY_STOP_PLACE{"Button", BUTTON_STYLE, 10, 9, 100, 21};
constexpr ControlPlace LABEL_PLACE{"Static", LABEL_STYLE, 118, 10, 149, 17};
constexpr ControlPlace RENDER_WAVE_PLACE{"Button", BUTTON_STYLE, 10, 33, 100, 21};
constexpr ControlPlace PROGRESS_PLACE{PROGRESS_CLASSA, PROGRESS_STYLE, 118, 37, 150, 12};

HWND createControl(HWND parent, const ControlPlace& place, const char* text)
{
    // No identifier: commands are told apart by the sending control's handle.
    return CreateWindowExA(0, place.className, text, place.style, place.x, place.y, place.width, place.height,
                           parent, nullptr, nullptr, nullptr);
}

} // namespace

Win32ShellWindow::~Win32ShellWindow()
{
    if (!isDestroyed && main != nullptr)
        DestroyWindow(main);
    if (barFont != nullptr)
        DeleteObject(barFont);
}

bool Win32ShellWindow::create(DWORD& error)
{
    WNDCLASSEXA windowClass{};
    // The structure's own size: 48 bytes on 32-bit Windows, 80 on 64-bit.
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WINDOW_CLASS_NAME;
    if (RegisterClassExA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = GetLastError();
        return false;
    }
    InitCommonControls();

    const WindowPosition at = centredPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // The object reaches the window procedure as the creation data, before the first message
    // that needs it.
    main = CreateWindowExA(MAIN_EX_STYLE, WINDOW_CLASS_NAME, title, MAIN_STYLE, at.x, at.y, WINDOW_WIDTH,
                           WINDOW_HEIGHT, nullptr, nullptr, nullptr, this);
    if (main == nullptr) {
        error = GetLastError();
        return false;
    }
    playStop = createControl(main, PLAY_STOP_PLACE, CAPTION_PLAY);
    label = createControl(main, LABEL_PLACE, address);
    renderWave = createControl(main, RENDER_WAVE_PLACE, CAPTION_RENDER);
    progress = createControl(main, PROGRESS_PLACE, "");
    if (playStop == nullptr || label == nullptr || renderWave == nullptr || progress == nullptr) {
        error = GetLastError();
        return false;
    }
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_VAR_FONT)), TRUE);
    // Small enough for the playing time to fit inside the bar's 12 pixels.
    barFont = CreateFontA(-BAR_FONT_PIXELS, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    SetWindowLongPtrA(label, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    labelDefault = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(labelProcedure)));
    // The font's redraw has already painted it the system's way.
    InvalidateRect(label, nullptr, TRUE);
    SetWindowLongPtrA(progress, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    barDefault = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(barProcedure)));
    SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_RANGE));
    SendMessageA(progress, PBM_SETPOS, 0, 0);
    UpdateWindow(progress);
    return true;
}

void Win32ShellWindow::show()
{
    ShowWindow(main, SW_SHOWDEFAULT);
    UpdateWindow(main);
}

HWND Win32ShellWindow::controlWindow(Control control) const
{
    switch (control) {
    case Control::PlayStop: return playStop;
    case Control::Label: return label;
    case Control::RenderWave: return renderWave;
    case Control::Progress: return progress;
    }
    return nullptr;
}

void Win32ShellWindow::setCaption(Control button, const char* text)
{
    const HWND control = controlWindow(button);
    SetWindowTextA(control, text);
    // Painted now: a render that follows handles no message until it is done.
    UpdateWindow(control);
}

void Win32ShellWindow::setProgress(int position)
{
    // A position with no time on it is a render's, or the empty bar after Stop.
    barColour = RENDER_FILL;
    barTime.clear();
    SendMessageA(progress, PBM_SETPOS, WPARAM(position), 0);
    InvalidateRect(progress, nullptr, FALSE);
    UpdateWindow(progress);
}

void Win32ShellWindow::setPlayPosition(float fraction, const char* time)
{
    const float clamped = fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction;
    const int position = int(clamped * float(PROGRESS_RANGE));
    const std::string text = time != nullptr ? time : "";
    if (text == barTime && SendMessageA(progress, PBM_GETPOS, 0, 0) == position)
        return;
    barTime = text;
    barColour = PLAY_FILL;
    SendMessageA(progress, PBM_SETPOS, WPARAM(position), 0);
    InvalidateRect(progress, nullptr, FALSE);
    UpdateWindow(progress);
}

void Win32ShellWindow::setLabel(const char* text, const char* detail, LabelKind kind)
{
    // The label has no room for the detail, which the shell also writes to its messages.
    (void)detail;
    labelKind = kind;
    SetWindowTextA(label, text);
    InvalidateRect(label, nullptr, TRUE);
    UpdateWindow(label);
}

void Win32ShellWindow::setEnabled(Control button, bool enabled)
{
    const HWND control = controlWindow(button);
    EnableWindow(control, enabled ? TRUE : FALSE);
    UpdateWindow(control);
}

void Win32ShellWindow::postCommand(Control control)
{
    PostMessageA(main, WM_COMMAND, 0, reinterpret_cast<LPARAM>(controlWindow(control)));
}

bool Win32ShellWindow::dispatchMessages()
{
    // Every window of the thread, not the main window alone: the quit message belongs to no
    // window, and the system may give the thread windows of its own whose messages would
    // otherwise pile up.
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (message.message == WM_QUIT)
        isDestroyed = true;
    else
        DispatchMessageA(&message);
    return true;
}

void Win32ShellWindow::sleep(uint32_t milliseconds) { Sleep(milliseconds); }

bool Win32ShellWindow::escapePressed() { return GetAsyncKeyState(VK_ESCAPE) != 0; }

void Win32ShellWindow::destroy()
{
    if (main != nullptr && !isDestroyed)
        DestroyWindow(main);
}

LRESULT CALLBACK Win32ShellWindow::barProcedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrA(bar, GWLP_USERDATA));
    if (message == WM_ERASEBKGND)
        return 1;
    if (message != WM_PAINT)
        return CallWindowProcA(self->barDefault, bar, message, wParam, lParam);
    // Painted here whole: a themed bar (Wine's default theme) ignores the colours it is given.
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(bar, &paint);
    RECT area;
    GetClientRect(bar, &area);
    FrameRect(dc, &area, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inside = area;
    InflateRect(&inside, -1, -1);
    const LRESULT position = CallWindowProcA(self->barDefault, bar, PBM_GETPOS, 0, 0);
    RECT filled = inside;
    filled.right = inside.left + LONG((inside.right - inside.left) * std::clamp<LRESULT>(position, 0, PROGRESS_RANGE) /
                                      PROGRESS_RANGE);
    RECT empty = inside;
    empty.left = filled.right;
    FillRect(dc, &empty, GetSysColorBrush(COLOR_WINDOW));
    if (filled.right > filled.left) {
        const HBRUSH fill = CreateSolidBrush(self->barColour);
        FillRect(dc, &filled, fill);
        DeleteObject(fill);
    }
    if (!self->barTime.empty()) {
        SetBkMode(dc, TRANSPARENT);
        const HGDIOBJ font = SelectObject(dc, self->barFont);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextA(dc, self->barTime.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, font);
    }
    EndPaint(bar, &paint);
    return 0;
}

void Win32ShellWindow::paintLabel()
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(label, &paint);
    RECT area;
    GetClientRect(label, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    char text[512] = {};
    GetWindowTextA(label, text, sizeof text);
    const HGDIOBJ font = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
    // One line; a long one loses its middle, a path its middle folders, as on Linux.
    // The ellipsis fitText puts in is UTF-8; the window's text calls take the code page's bytes.
    const auto ansi = [](std::string t) {
        for (size_t at; (at = t.find("\u2026")) != std::string::npos;)
            t.replace(at, 3, "...");
        return t;
    };
    const std::string shown = ansi(Shell::fitText(text, area.right - area.left, [dc, &ansi](const std::string& t) {
        const std::string drawn = ansi(t);
        SIZE size{};
        GetTextExtentPoint32A(dc, drawn.c_str(), int(drawn.size()), &size);
        return int(size.cx);
    }));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, labelKind == LabelKind::Done     ? DONE_TEXT
                     : labelKind == LabelKind::Failed ? FAILED_TEXT
                                                      : GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, shown.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, font);
    EndPaint(label, &paint);
}

LRESULT CALLBACK Win32ShellWindow::labelProcedure(HWND label, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrA(label, GWLP_USERDATA));
    if (message == WM_PAINT) {
        self->paintLabel();
        return 0;
    }
    return CallWindowProcA(self->labelDefault, label, message, wParam, lParam);
}

LRESULT CALLBACK Win32ShellWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    if (self->main == nullptr)
        self->main = window;
    return self->onMessage(message, wParam, lParam);
}

LRESULT Win32ShellWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        // A press anywhere in the client area drags the window, as one on a caption bar would;
        // the drag starts where the press was, in screen coordinates.
        SendMessageA(main, WM_NCLBUTTONDOWN, HTCAPTION, LPARAM(GetMessagePos()));
        return 0;
    case WM_COMMAND: {
        const HWND from = reinterpret_cast<HWND>(lParam);
        if (shell != nullptr && from != nullptr && from == playStop)
            shell->command(Control::PlayStop);
        else if (shell != nullptr && from != nullptr && from == renderWave)
            shell->command(Control::RenderWave);
        return 0;
    }
    case WM_CLOSE:
        if (shell != nullptr)
            shell->close();
        else
            DestroyWindow(main);
        return 0;
    case WM_DESTROY:
        isDestroyed = true;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(main, message, wParam, lParam);
    }
}

}  // namespace tallisk
