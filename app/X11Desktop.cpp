// The window state requests and the raw key events, through Xlib on the toolkit's display.
#include "app/X11Desktop.h"

#include <algorithm>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace tallisk {

namespace {

constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_APPLICATION = 1;

// A mapped window's state belongs to the window manager: it is asked by a client message
// to the root window.
void sendState(Window window, long action, const char* state)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = action;
    event.xclient.data.l[1] = long(XInternAtom(fl_display, state, False));
    event.xclient.data.l[2] = 0;  // no second state
    event.xclient.data.l[3] = SOURCE_APPLICATION;
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Raw events on the root window come to every client that selects them, whatever has the
// focus or a grab, and take nothing from anybody; from XInput 2.1 on they need no grab. The
// selection is the display's, so the watch is the process's.
struct EscapeWatch {
    bool selected = false;
    int opcode = 0;
    KeyCode escape = 0;
    std::vector<bool*> flags;
};
EscapeWatch watch;

int onSystemEvent(void* event, void*)
{
    auto* xevent = static_cast<XEvent*>(event);
    if (xevent->type != GenericEvent || xevent->xcookie.extension != watch.opcode)
        return 0;
    XGenericEventCookie cookie = xevent->xcookie;
    if (!XGetEventData(fl_display, &cookie))
        return 0;
    if (cookie.evtype == XI_RawKeyPress && static_cast<XIRawEvent*>(cookie.data)->detail == watch.escape) {
        for (bool* pressed : watch.flags)
            *pressed = true;
    }
    XFreeEventData(fl_display, &cookie);
    return 1;
}

bool selectRawKeyPresses()
{
    int event = 0, error = 0;
    if (!XQueryExtension(fl_display, "XInputExtension", &watch.opcode, &event, &error))
        return false;
    int major = 2, minor = 1;
    if (XIQueryVersion(fl_display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
        return false;
    watch.escape = XKeysymToKeycode(fl_display, XK_Escape);
    if (watch.escape == 0)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    if (XISelectEvents(fl_display, DefaultRootWindow(fl_display), &mask, 1) != Success)
        return false;
    XFlush(fl_display);
    Fl::add_system_handler(onSystemEvent, nullptr);
    return true;
}

} // namespace

void requestDesktopState(const Fl_Window& window)
{
    const Window xid = fl_xid(&window);
    sendState(xid, NET_WM_STATE_ADD, "_NET_WM_STATE_ABOVE");
    sendState(xid, NET_WM_STATE_REMOVE, "_NET_WM_STATE_SKIP_TASKBAR");
    XFlush(fl_display);
}

bool watchEscapeKey(bool* pressed)
{
    if (!watch.selected && !(watch.selected = selectRawKeyPresses()))
        return false;
    watch.flags.push_back(pressed);
    return true;
}

void unwatchEscapeKey(bool* pressed)
{
    watch.flags.erase(std::remove(watch.flags.begin(), watch.flags.end(), pressed), watch.flags.end());
}

}  // namespace tallisk
