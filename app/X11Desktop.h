// What the window needs from X11 beyond the toolkit: its state on the desktop, and Escape
// presses seen whichever window has the focus.
#pragma once

class Fl_Window;
namespace tallisk {

// Asks the window manager to keep a shown window above the others and to list it in the
// taskbar, which the toolkit leaves out for a window without a border; without a window
// manager nothing happens.
void requestDesktopState(const Fl_Window& window);

// From now on every press of Escape anywhere on the display sets *pressed, as the toolkit
// dispatches it, however short the press; the keys still go where they were going. False,
// with nothing changed, when the X server has no XInput 2.1.
bool watchEscapeKey(bool* pressed);
// Ends the watch that set `pressed`.
void unwatchEscapeKey(bool* pressed);

}  // namespace tallisk
