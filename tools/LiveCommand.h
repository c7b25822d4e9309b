// songtool live: the synthesizer played from a MIDI keyboard, its bank reloaded on every save.
#pragma once

#include <CLI/CLI.hpp>

// Adds `live` to `app`; the command runs from its parse callback and ends the parse with its
// exit status.
void addLiveCommand(CLI::App& app);
