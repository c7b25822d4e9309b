// The window as tallisk draws it, in chosen states, for screenshots to compare with:
//   caption_window X Y PLAY_CAPTION PLAY_ON RENDER_CAPTION BAR LABEL_KIND LABEL [X Y ...]
// PLAY_ON is 1, or 0 for a Play button that is off. BAR is the render's progress (0 to 100),
// or POSITION_MS/LENGTH_MS for a playing song's place and time. LABEL_KIND is resting, done
// or failed; LABEL "-" stands for the label's resting text. Each window is renamed
// "reference N" (class "reference") so that no search for tallisk's window finds it; once all
// are shown their X ids are printed, one a line. The resting text is REFERENCE_LABEL from the
// environment when it is set. Runs until killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include "app/FltkShellWindow.h"
#include "app/ShellSongImage.h"

using namespace tallisk;

int main(int argc, char** argv)
{
    constexpr int FIELDS = 8;
    if (argc < 1 + FIELDS || (argc - 1) % FIELDS != 0) {
        std::fprintf(stderr, "usage: caption_window X Y PLAY_CAPTION PLAY_ON RENDER_CAPTION BAR LABEL_KIND LABEL [...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "caption_window: cannot open the X display\n");
        return 1;
    }
    fl_open_display(display);
    // A packed program's test names the label it expects.
    const char* reference = std::getenv("REFERENCE_LABEL");
    std::string error;
    chooseShellSong(nullptr, TALLISK_WEB_ADDRESS, error);
    const std::string resting = reference != nullptr ? reference : shellLabelText();
    std::vector<std::unique_ptr<FltkShellWindow>> windows;
    for (int i = 1; i < argc; i += FIELDS) {
        char** field = argv + i;
        auto window = std::make_unique<FltkShellWindow>(resting.c_str());
        window->moveTo(std::atoi(field[0]), std::atoi(field[1]));
        window->setCaption(Control::PlayStop, field[2]);
        window->setEnabled(Control::PlayStop, std::strcmp(field[3], "0") != 0);
        window->setCaption(Control::RenderWave, field[4]);
        // As the shell has it: off while the song plays.
        window->setEnabled(Control::RenderWave, std::strcmp(field[2], CAPTION_STOP) != 0);
        if (const char* slash = std::strchr(field[5], '/')) {
            const uint32_t position = uint32_t(std::strtoul(field[5], nullptr, 10));
            const uint32_t length = uint32_t(std::strtoul(slash + 1, nullptr, 10));
            window->setPlayPosition(Shell::playFraction(position, length), Shell::timeText(position, length).c_str());
        } else {
            window->setProgress(std::atoi(field[5]));
        }
        const LabelKind kind = std::strcmp(field[6], "done") == 0     ? LabelKind::Done
                               : std::strcmp(field[6], "failed") == 0 ? LabelKind::Failed
                                                                      : LabelKind::Resting;
        window->setLabel(std::strcmp(field[7], "-") == 0 ? resting.c_str() : field[7], nullptr, kind);
        window->show();
        const std::string name = "reference " + std::to_string(windows.size());
        XStoreName(fl_display, window->xid(), name.c_str());
        char resName[] = "reference", resClass[] = "Reference";
        XClassHint hint{resName, resClass};
        XSetClassHint(fl_display, window->xid(), &hint);
        windows.push_back(std::move(window));
    }
    Fl::flush();
    XSync(fl_display, False);
    for (const auto& window : windows)
        std::printf("%lu\n", window->xid());
    std::fflush(stdout);
    for (;;)
        Fl::wait(1.0);
}
