// The window as tallisk draws it, in chosen states, for screenshots to compare with:
//   caption_window X Y PLAY_CAPTION RENDER_CAPTION PROGRESS [X Y ...]
// The label shows REFERENCE_LABEL from the environment when it is set, else the built-in web
// address. Each window is renamed "reference N" (class "reference") so that no search for tallisk's
// window finds it; once all are shown their X ids are printed, one a line. Runs until killed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include "app/FltkShellWindow.h"

int main(int argc, char** argv)
{
    constexpr int FIELDS = 5;
    if (argc < 1 + FIELDS || (argc - 1) % FIELDS != 0) {
        std::fprintf(stderr, "usage: caption_window X Y PLAY_CAPTION RENDER_CAPTION PROGRESS [...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "caption_window: cannot open the X display\n");
        return 1;
    }
    fl_open_display(display);
    const char* label = std::getenv("REFERENCE_LABEL");
    std::vector<std::unique_ptr<FltkShellWindow>> windows;
    for (int i = 1; i < argc; i += FIELDS) {
        auto window = std::make_unique<FltkShellWindow>(label != nullptr ? label : TALLISK_WEB_ADDRESS);
        window->moveTo(std::atoi(argv[i]), std::atoi(argv[i + 1]));
        window->setCaption(Control::PlayStop, argv[i + 2]);
        window->setCaption(Control::RenderWave, argv[i + 3]);
        window->setProgress(std::atoi(argv[i + 4]));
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
