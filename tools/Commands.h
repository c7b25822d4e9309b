// Every songtool command, in the order the help lists them. A new command is its own file,
// defining add<Name>Command, and one line here.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/CommandSet.h"

namespace tallisk {

// Live playing needs librtmidi and JACK, which the Windows build lacks.
#if defined(_WIN32)
#define SONGTOOL_LIVE_COMMAND(X)
#else
#define SONGTOOL_LIVE_COMMAND(X) X(Live)
#endif

#define SONGTOOL_COMMANDS(X) \
    X(Info)                  \
    X(Trace)                 \
    X(Render)                \
    X(Speak)                 \
    X(Play)                  \
    SONGTOOL_LIVE_COMMAND(X) \
    X(Build)                 \
    X(ExportMidi)            \
    X(Patches)               \
    X(Note)                  \
    X(Pack)

#define SONGTOOL_DECLARE_COMMAND(Name) void add##Name##Command(CLI::App& app, CommandSet& commands);
SONGTOOL_COMMANDS(SONGTOOL_DECLARE_COMMAND)
#undef SONGTOOL_DECLARE_COMMAND

}  // namespace tallisk
