// tallisk.exe's window read from outside through the window system, for its test under Wine.
//   window_probe.exe            the main window's title, place, size and styles, each control's
//                               class, text, place and style, and the progress bar's position
//                               ("busy" while the window handles no messages); exit 1 when
//                               there is no such window
//   window_probe.exe --other    a plain window of another program, until it is closed
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT BUSY_TIMEOUT_MS = 200;

LRESULT CALLBACK otherWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int otherWindow()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = otherWindowProcedure;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "OtherProgram";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowExA(0, "OtherProgram", "Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                        300, 200, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr)
        return 1;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--other") == 0)
        return otherWindow();
    // By its class alone: a packed program's window has its song's title.
    const HWND main = FindWindowA("\xA0", nullptr);
    if (main == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    RECT r;
    GetWindowRect(main, &r);
    char title[128] = {};
    GetWindowTextA(main, title, sizeof title);
    std::printf("title \"%s\"\n", title);
    std::printf("window %ld %ld %ld %ld style 0x%08lx exstyle 0x%08lx\n", r.left, r.top, r.right - r.left,
                r.bottom - r.top, (unsigned long)GetWindowLongA(main, GWL_STYLE),
                (unsigned long)GetWindowLongA(main, GWL_EXSTYLE));
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    HWND progress = nullptr;
    for (HWND child = GetWindow(main, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        // Of another program's window, GetWindowText reads the text the system holds without
        // asking the window, which may be busy.
        char className[64] = {}, text[128] = {};
        GetClassNameA(child, className, sizeof className);
        GetWindowTextA(child, text, sizeof text);
        GetWindowRect(child, &r);
        std::printf("control %s \"%s\" %ld %ld %ld %ld style 0x%08lx\n", className, text, r.left - origin.x,
                    r.top - origin.y, r.right - r.left, r.bottom - r.top,
                    (unsigned long)GetWindowLongA(child, GWL_STYLE));
        if (lstrcmpiA(className, PROGRESS_CLASSA) == 0)
            progress = child;
    }
    DWORD_PTR position = 0;
    if (progress == nullptr)
        std::printf("progress none\n");
    else if (SendMessageTimeoutA(progress, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, BUSY_TIMEOUT_MS, &position) == 0)
        std::printf("progress busy\n");
    else
        std::printf("progress %lu\n", (unsigned long)position);
    return 0;
}
