// tallisk, the executable song: the window, the song player and the live sound output.
//   tallisk [IMAGE]   plays the song image file IMAGE, else the song packed into the program's
//                     own file, else the embedded song.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include "app/DisplayConnection.h"
#include "app/FltkShellWindow.h"
#include "app/PlayerShellSong.h"
#include "app/Shell.h"
#include "app/ShellSongImage.h"
#include "audio/DesktopRing.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace {

constexpr size_t ALERT_LINE = 72;  // characters a line of the error window holds

// The text broken at spaces into lines of at most ALERT_LINE characters where it can be.
std::string wrapped(const std::string& text)
{
    std::string out;
    size_t lineStart = 0, lastSpace = std::string::npos;
    for (char c : text) {
        out += c;
        if (c == ' ')
            lastSpace = out.size() - 1;
        if (out.size() - lineStart > ALERT_LINE && lastSpace != std::string::npos && lastSpace > lineStart) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return out;
}

// Static, as the player is: they live for the whole run.
DesktopRing soundDevice;
SoundStream soundStream(soundDevice);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tallisk [IMAGE]\n");
        return 2;
    }
    std::string error;
    const bool chosen = chooseShellSong(argc == 2 ? argv[1] : nullptr, TALLISK_WEB_ADDRESS, error);
    if (!chosen)
        std::fprintf(stderr, "tallisk: %s\n", error.c_str());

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
        fl_message_title("Quelvane - Tallisk");
        fl_message_hotspot(0);
        fl_alert("%s", wrapped(error).c_str());
        return 1;
    }

    PlayerShellSong song(soundStream);
    const std::string label = shellLabelText();
    FltkShellWindow window(label.c_str());
    Shell shell(song, window, label);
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
