// What the window needs from X11 beyond the toolkit: its state on the desktop and the
// keyboard's state of Escape, read whichever window has the focus.
#pragma once

class Fl_Window;

// Asks the window manager to keep a shown window above the others and to list it in the
// taskbar, which the toolkit leaves out for a window without a border; without a window
// manager nothing happens.
void requestDesktopState(const Fl_Window& window);
// Escape is held down now, in the keyboard state of the whole display.
bool escapeKeyDown();
