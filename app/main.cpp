// tallisk, the executable song: the window, the song player and the live sound output.
//   tallisk [IMAGE]   plays the song image file IMAGE, else the song packed into the program's
//                     own file, else the embedded song.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/x.H>

#include "app/DisplayConnection.h"
#include "app/FltkShellWindow.h"
#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "app/ShellSongImage.h"
#include "audio/DesktopRing.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace tallisk {

namespace {

// Static, as the player is: they live for the whole run.
DesktopRing soundDevice;
SoundStream soundStream(soundDevice);

} // namespace

}  // namespace tallisk

using namespace tallisk;

int main(int argc, char** argv)
{
    const std::string name = programName(argc > 0 ? argv[0] : nullptr);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::string ignored;
        chooseShellSong(nullptr, TALLISK_WEB_ADDRESS, ignored);
        std::fputs(shellUsage(name).c_str(), stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "%s: %s\nusage: %s [IMAGE] (%s --help says more)\n", name.c_str(),
                     argc > 2 ? "one IMAGE at most" : (std::string("unknown option ") + argv[1]).c_str(), name.c_str(),
                     name.c_str());
        return 2;
    }
    std::string error, windowError;
    const bool chosen = chooseShellSong(argc == 2 ? argv[1] : nullptr, TALLISK_WEB_ADDRESS, error, &windowError);
    if (!chosen)
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());

    std::string displayError;
    Display* display = openDisplayWithin(DISPLAY_ANSWER_SECONDS, displayError);
    if (display == nullptr) {
        if (chosen)
            std::fprintf(stderr, "tallisk: %s\n", displayError.c_str());
        // Not a return: a thread may still be stuck inside Xlib.
        std::fflush(stderr);
        std::_Exit(1);
    }
    fl_open_display(display);
    if (!chosen) {
        // In the window's place, centred on the screen; it ends the program once dismissed.
        FltkShellWindow::alert(shellWindowTitle().c_str(), windowError);
        return 1;
    }

    PlayerShellSong song(soundStream);
    const std::string label = shellLabelText();
    FltkShellWindow window(label.c_str(), shellWindowTitle().c_str());
    Shell shell(song, window, label);
    shell.renderInto(shellRenderFile());
    window.attach(shell);
    window.show();
    // Without a sound device the window works all the same, and Render Wave too.
    if (!songOpen(shellSongImage().data, 0, soundStream))
        shell.soundMissing();
    Fl::flush();
    shell.run();
    if (!window.destroyed())
        window.destroy();
    songClose();
    return 0;
}
