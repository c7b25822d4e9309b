// tallisk, the executable song: the window, the song player and the live sound output.
#include <cstdio>

#include <FL/Fl.H>
#include <FL/x.H>

#include "app/FltkShellWindow.h"
#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "app/ShellSongImage.h"
#include "audio/RtAudioRing.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace {

// Static, as the player is: they live for the whole run.
RtAudioRing soundDevice;
SoundStream soundStream(soundDevice);

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        std::fprintf(stderr, "tallisk: cannot open the X display \"%s\"%s\n", name,
                     name[0] == '\0' ? " (DISPLAY is not set)" : "");
        return 1;
    }
    fl_open_display(display);

    PlayerShellSong song(soundStream);
    FltkShellWindow window(TALLISK_WEB_ADDRESS);
    Shell shell(song, window);
    window.attach(shell);
    window.show();
    // Without a sound device the window works all the same, and Render Wave too.
    songOpen(shellSongImage().data, 0, soundStream);
    Fl::flush();
    shell.run();
    if (!window.destroyed())
        window.destroy();
    songClose();
    return 0;
}
