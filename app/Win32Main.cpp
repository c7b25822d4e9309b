// tallisk.exe, the executable song on Windows: the window, the song player and DirectSound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "app/ShellSongImage.h"
#include "app/Win32ShellWindow.h"
#include "audio/DirectSoundRing.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace tallisk {

namespace {

// Static, as the player is: they live for the whole run.
DirectSoundRing soundDevice;
SoundStream soundStream(soundDevice);

} // namespace

}  // namespace tallisk

using namespace tallisk;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // tallisk.exe [IMAGE], as tallisk: the image file, else the song packed into the
    // program's own file, else the embedded one.
    const char* imagePath = __argc == 2 ? __argv[1] : nullptr;
    const std::string name = programName(__argc > 0 ? __argv[0] : nullptr);
    if (imagePath != nullptr && (std::strcmp(imagePath, "--help") == 0 || std::strcmp(imagePath, "-h") == 0)) {
        std::string ignored;
        chooseShellSong(nullptr, TALLISK_WEB_ADDRESS, ignored);
        std::fputs(shellUsage(name).c_str(), stdout);
        return 0;
    }
    if (__argc > 2 || (imagePath != nullptr && imagePath[0] == '-')) {
        std::fprintf(stderr, "%s: %s\nusage: %s [IMAGE] (%s --help says more)\n", name.c_str(),
                     __argc > 2 ? "one IMAGE at most" : (std::string("unknown option ") + imagePath).c_str(),
                     name.c_str(), name.c_str());
        return 2;
    }
    std::string chooseError, windowError;
    if (!chooseShellSong(imagePath, TALLISK_WEB_ADDRESS, chooseError, &windowError)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), chooseError.c_str());
        MessageBoxA(nullptr, windowError.c_str(), shellWindowTitle().c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }

    PlayerShellSong song(soundStream);
    const std::string label = shellLabelText();
    Win32ShellWindow window(label.c_str(), shellWindowTitle().c_str());
    Shell shell(song, window, label);
    shell.renderInto(shellRenderFile());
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
