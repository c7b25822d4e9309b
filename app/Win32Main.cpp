// tallisk.exe, the executable song on Windows: the window, the song player and DirectSound.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "app/ShellSongImage.h"
#include "app/Win32ShellWindow.h"
#include "audio/DirectSoundRing.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace {

// Static, as the player is: they live for the whole run.
DirectSoundRing soundDevice;
SoundStream soundStream(soundDevice);

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // tallisk.exe [IMAGE], as tallisk: the image file, else the song packed into the
    // program's own file, else the embedded one.
    const char* imagePath = __argc == 2 ? __argv[1] : nullptr;
    if (__argc > 2 || (imagePath != nullptr && imagePath[0] == '-')) {
        std::fprintf(stderr, "usage: tallisk [IMAGE]\n");
        return 2;
    }
    std::string chooseError;
    if (!chooseShellSong(imagePath, TALLISK_WEB_ADDRESS, chooseError)) {
        std::fprintf(stderr, "tallisk: %s\n", chooseError.c_str());
        MessageBoxA(nullptr, chooseError.c_str(), WINDOW_TITLE, MB_OK | MB_ICONERROR);
        return 1;
    }

    PlayerShellSong song(soundStream);
    const std::string label = shellLabelText();
    Win32ShellWindow window(label.c_str());
    Shell shell(song, window, label);
    DWORD error = 0;
    if (!window.create(error)) {
        std::fprintf(stderr, "tallisk: cannot create the window (error %lu; is there a display?)\n",
                     (unsigned long)error);
        return 1;
    }
    window.attach(shell);
    // DirectSound's priority level belongs to this window. Without a sound device the window
    // works all the same, and Render Wave too.
    soundDevice.setWindow(window.handle());
    if (!songOpen(shellSongImage().data, 0, soundStream))
        shell.soundMissing();
    window.show();
    shell.run();
    window.destroy();
    songClose();
    return 0;
}
