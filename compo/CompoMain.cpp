// The small program: its window, live sound through waveOut and Render Wave, with no C
// runtime start-up. The unpacker starts it with the end of the song's payload: the image,
// the label's text, then the text's and the image's sizes.
#include <new>

#include <windows.h>

#include "app/ShellFace.h"
#include "compo/CompoSong.h"
#include "player/WavWriter.h"

namespace tallisk {

namespace {

constexpr DWORD MAIN_EX_STYLE = WS_EX_TOPMOST | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
constexpr DWORD MAIN_STYLE = WS_POPUP | WS_BORDER | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD BUTTON_STYLE = WS_CHILD | WS_VISIBLE | BS_FLAT;
constexpr DWORD LABEL_STYLE = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_CENTER;
constexpr DWORD BAR_STYLE = WS_CHILD | WS_VISIBLE | WS_DISABLED | SS_SUNKEN;

// A tenth of a second each: enough queued to ride out a busy message loop.
constexpr int SOUND_BUFFERS = 4;
constexpr uint32_t BUFFER_FRAMES = DEFAULT_SAMPLE_RATE / 10;

struct Program {
    CompoSong song;
    HWND main, playStop, label, renderWave, bar;
    HWAVEOUT sound;
    WAVEHDR headers[SOUND_BUFFERS];
    int16_t samples[SOUND_BUFFERS][2 * BUFFER_FRAMES];
    float mix[2 * BUFFER_FRAMES];
    bool playing;
    uint32_t framesPlayed;
    int barFill;  // of 100
    char barText[32];
    const char* title;
    char message[MAX_PATH + 16];
};

Program* program;

struct Payload {
    const uint8_t* image;
    const char* title;
};

Payload readPayload(const uint8_t* end)
{
    const uint32_t imageSize = *reinterpret_cast<const uint32_t*>(end - 4);
    const uint32_t titleSize = *reinterpret_cast<const uint32_t*>(end - 8);
    const uint8_t* title = end - 8 - titleSize;
    return {title - imageSize, reinterpret_cast<const char*>(title)};
}

void repaintBar(int fill, const char* text)
{
    Program& p = *program;
    p.barFill = fill;
    lstrcpynA(p.barText, text, sizeof p.barText);
    InvalidateRect(p.bar, nullptr, TRUE);
    UpdateWindow(p.bar);
}

void paintBar(HDC dc)
{
    Program& p = *program;
    RECT area;
    GetClientRect(p.bar, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    RECT filled = area;
    filled.right = area.left + (area.right - area.left) * p.barFill / 100;
    FillRect(dc, &filled, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, p.barText, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void setText(HWND control, const char* text)
{
    SetWindowTextA(control, text);
    UpdateWindow(control);
}

// Renders into each buffer the device has finished with and queues it again.
void feedSound()
{
    Program& p = *program;
    for (WAVEHDR& header : p.headers) {
        if ((header.dwFlags & WHDR_DONE) == 0)
            continue;
        if (header.dwUser != 0)
            p.framesPlayed += BUFFER_FRAMES;
        p.song.render(p.mix, BUFFER_FRAMES);
        auto* out = reinterpret_cast<int16_t*>(header.lpData);
        for (uint32_t i = 0; i < 2 * BUFFER_FRAMES; ++i)
            out[i] = compoPcm(p.mix[i]);
        header.dwUser = 1;
        waveOutWrite(p.sound, &header, sizeof header);
    }
}

void showPosition()
{
    Program& p = *program;
    const uint32_t length = p.song.lengthMs;
    uint32_t position = uint32_t(uint64_t(p.framesPlayed) * 1000 / DEFAULT_SAMPLE_RATE);
    if (length != 0 && position > length)
        position = length;
    const uint32_t s = position / 1000, l = length / 1000;
    char text[32];
    wsprintfA(text, "%u:%02u / %u:%02u", s / 60, s % 60, l / 60, l % 60);
    const int fill = length == 0 ? 0 : int(uint64_t(position) * 100 / length);
    if (fill != p.barFill || lstrcmpA(text, p.barText) != 0)
        repaintBar(fill, text);
}

void playOrStop()
{
    Program& p = *program;
    p.playing = !p.playing;
    if (p.playing) {
        p.song.restart();
        p.framesPlayed = 0;
        setText(p.playStop, CAPTION_STOP);
        showPosition();
    } else {
        p.song.stop();
        setText(p.playStop, CAPTION_PLAY);
        repaintBar(0, "");
    }
}

void onRenderProgress(float fraction) { repaintBar(int(double(fraction) * 100.0), ""); }

void renderWave()
{
    Program& p = *program;
    if (p.playing)
        return;
    SetWindowTextA(p.label, p.title);
    setText(p.renderWave, CAPTION_WAIT);
    const bool written = p.song.renderToFile(RENDER_FILE_NAME, onRenderProgress);
    setText(p.renderWave, CAPTION_RENDER);
    char* path = p.message + 6;
    lstrcpyA(p.message, written ? "Saved " : "Not saved: ");
    if (written)
        GetFullPathNameA(RENDER_FILE_NAME, MAX_PATH, path, nullptr);
    else
        lstrcatA(p.message, RENDER_FILE_NAME);
    setText(p.label, p.message);
}

// The system calls in with the stack only 4-byte aligned; everything else keeps 16.
__attribute__((force_align_arg_pointer)) LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Program& p = *program;
    switch (message) {
    case WM_LBUTTONDOWN:
        // Dragged from anywhere, as by a caption bar.
        SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, LPARAM(GetMessagePos()));
        return 0;
    case WM_COMMAND:
        if (HWND(lParam) == p.playStop)
            playOrStop();
        else if (HWND(lParam) == p.renderWave)
            renderWave();
        return 0;
    case WM_DRAWITEM:
        paintBar(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hDC);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND control(const char* className, const char* text, DWORD style, int x, int y, int width, int height)
{
    return CreateWindowExA(0, className, text, style, x, y, width, height, program->main, nullptr, nullptr, nullptr);
}

int runWindow()
{
    Program& p = *program;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WINDOW_TITLE;
    RegisterClassA(&windowClass);
    p.main = CreateWindowExA(MAIN_EX_STYLE, WINDOW_TITLE, WINDOW_TITLE, MAIN_STYLE,
                             (GetSystemMetrics(SM_CXSCREEN) - WINDOW_WIDTH) / 2,
                             (GetSystemMetrics(SM_CYSCREEN) - WINDOW_HEIGHT) / 2, WINDOW_WIDTH, WINDOW_HEIGHT, nullptr,
                             nullptr, nullptr, nullptr);
    if (p.main == nullptr)
        return 1;
    p.playStop = control("Button", CAPTION_PLAY, BUTTON_STYLE, 10, 9, 100, 21);
    p.label = control("Static", p.title, LABEL_STYLE, 118, 10, 149, 17);
    p.renderWave = control("Button", CAPTION_RENDER, BUTTON_STYLE, 10, 33, 100, 21);
    p.bar = control("Static", "", BAR_STYLE | SS_OWNERDRAW, 118, 37, 150, 12);
    SendMessageA(p.label, WM_SETFONT, WPARAM(GetStockObject(ANSI_VAR_FONT)), TRUE);
    SendMessageA(p.bar, WM_SETFONT, WPARAM(GetStockObject(ANSI_VAR_FONT)), TRUE);

    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, DEFAULT_SAMPLE_RATE, 4 * DEFAULT_SAMPLE_RATE, 4, 16, 0};
    if (waveOutOpen(&p.sound, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        p.sound = nullptr;
        SetWindowTextA(p.playStop, CAPTION_NO_SOUND);
        EnableWindow(p.playStop, FALSE);
    } else {
        for (int i = 0; i < SOUND_BUFFERS; ++i) {
            WAVEHDR& header = p.headers[i];
            header.lpData = reinterpret_cast<LPSTR>(p.samples[i]);
            header.dwBufferLength = sizeof p.samples[i];
            waveOutPrepareHeader(p.sound, &header, sizeof header);
            header.dwFlags |= WHDR_DONE;
        }
    }

    MSG message;
    while (GetAsyncKeyState(VK_ESCAPE) == 0) {
        if (p.sound != nullptr)
            feedSound();
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                break;
            DispatchMessageA(&message);
            continue;
        }
        if (p.playing) {
            if (p.song.ended())
                playOrStop();
            else
                showPosition();
        }
        Sleep(15);
    }
    if (p.sound != nullptr)
        waveOutReset(p.sound);
    return 0;
}

} // namespace

extern "C" __attribute__((force_align_arg_pointer)) void __stdcall compoStart(const uint8_t* payloadEnd)
{
    // The x87 unit as the normal build's start-up leaves it, for the math library's sake.
    __asm__ volatile("fninit");
    // Allocated, not a global: the compiler would put its zeros into the file.
    program = new (VirtualAlloc(nullptr, sizeof(Program), MEM_COMMIT, PAGE_READWRITE)) Program;
    const Payload payload = readPayload(payloadEnd);
    program->title = payload.title;
    program->song.open(payload.image);
    // `NAME.exe --render FILE`: the WAV file without the window.
    const char* option = GetCommandLineA();
    for (; *option != 0; ++option)
        if (option[0] == '-' && option[1] == '-' && option[2] == 'r')
            break;
    if (*option != 0) {
        const char* path = option + 8;
        while (*path == ' ')
            ++path;
        ExitProcess(program->song.renderToFile(path, nullptr) ? 0 : 1);
    }
    ExitProcess(runWindow());
}

}  // namespace tallisk
