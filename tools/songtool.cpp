// songtool: inspect song images, render them into WAV files, and compile and take them apart.
#include <iostream>

#include <CLI/CLI.hpp>

#include "data/EmbeddedSong.h"
#include "tools/Commands.h"

int main(int argc, char** argv)
{
    CLI::App app{"Inspect song images and render them into WAV files."};
    app.set_version_flag("--version", "songtool " SONG_VERSION);
    app.require_subcommand(1);

    // Without an IMAGE every command takes the embedded song, checked like any file.
    CommandSet commands;
    commands.defaultImage = embeddedSongImage();
    commands.defaultImageSize = embeddedSongSize();
    commands.defaultImageName = "the embedded song";
#define SONGTOOL_ADD_COMMAND(Name) add##Name##Command(app, commands);
    SONGTOOL_COMMANDS(SONGTOOL_ADD_COMMAND)
#undef SONGTOOL_ADD_COMMAND

    CLI11_PARSE(app, argc, argv);
    return commands.run(std::cerr);
}
