// tallisk.exe, the executable song on Windows: the window, the song player and DirectSound.
#include <cstdio>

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
    PlayerShellSong song(soundStream);
    Win32ShellWindow window(TALLISK_WEB_ADDRESS);
    Shell shell(song, window);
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
    songOpen(shellSongImage().data, 0, soundStream);
    window.show();
    shell.run();
    window.destroy();
    songClose();
    return 0;
}
