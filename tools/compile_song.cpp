// The song compiler's commands on their own, for the build of the embedded song: a program
// that embeds the song cannot be the one that compiles it.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace tallisk {


}  // namespace tallisk

using namespace tallisk;

int main(int argc, char** argv)
{
    CLI::App app{"Compile a standard MIDI file and a patch bank into a song image."};
    CommandSet commands;
    addBuildCommand(app, commands);
    addExportMidiCommand(app, commands);
    addPatchesCommand(app, commands);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return commands.run(std::cerr);
}
