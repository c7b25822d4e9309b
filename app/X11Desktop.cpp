// The window state requests and the key state, through Xlib on the toolkit's display.
#include "app/X11Desktop.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/keysym.h>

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

} // namespace

void requestDesktopState(const Fl_Window& window)
{
    const Window xid = fl_xid(&window);
    sendState(xid, NET_WM_STATE_ADD, "_NET_WM_STATE_ABOVE");
    sendState(xid, NET_WM_STATE_REMOVE, "_NET_WM_STATE_SKIP_TASKBAR");
    XFlush(fl_display);
}

bool escapeKeyDown()
{
    static const KeyCode escape = XKeysymToKeycode(fl_display, XK_Escape);
    if (escape == 0)
        return false;
    char keys[32];
    XQueryKeymap(fl_display, keys);
    return (keys[escape / 8] & (1 << (escape % 8))) != 0;
}
