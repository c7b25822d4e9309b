// Opens the X display with a deadline: a server that accepts the connection but never
// answers would otherwise keep the program waiting forever.
#pragma once

#include <string>

#include <X11/Xlib.h>

namespace tallisk {

constexpr int DISPLAY_ANSWER_SECONDS = 5;

// The open display, or null with `error` saying which display failed and how.
Display* openDisplayWithin(int seconds, std::string& error);

}  // namespace tallisk
