// The plugin's editor inside a window of the tests' VST3 host, as a Linux host embeds it
// (X11 only).
#pragma once

#include <string>

#include "travesty/edit_controller.h"

// Opens the editor at `scale`, prints "gui: WIDTHxHEIGHT window ID" and keeps it running,
// its timers and events turned by the host's run loop, until `donePath` appears.
void runEditor(v3_edit_controller** controller, double scale, const std::string& donePath);
