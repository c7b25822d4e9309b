// songtool: inspect song images, render them into sound files, and compile and take them apart.
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "data/EmbeddedSong.h"
#include "tools/Commands.h"

namespace tallisk {

namespace {

constexpr int USAGE_ERROR = 2;

} // namespace

}  // namespace tallisk

using namespace tallisk;

int main(int argc, char** argv)
{
    prepareStandardStreams();
    CLI::App app{"Inspect song images and render them into sound files."};
    app.set_version_flag("-V,--version", "songtool " SONG_VERSION);
    app.require_subcommand(1);
    // -q and -V are taken after any command as well.
    app.fallthrough();

    // Without an IMAGE every command takes the embedded song, checked like any file.
    CommandSet commands;
    commands.defaultImage = embeddedSongImage();
    commands.defaultImageSize = embeddedSongSize();
    commands.defaultImageName = "the embedded song";
    app.add_flag("-q,--quiet", commands.quiet, "no progress bar, status or summary lines; warnings and errors still");
#define SONGTOOL_ADD_COMMAND(Name) add##Name##Command(app, commands);
    SONGTOOL_COMMANDS(SONGTOOL_ADD_COMMAND)
#undef SONGTOOL_ADD_COMMAND
    for (CLI::App* command : app.get_subcommands({}))
        command->footer((command->get_footer().empty() ? "" : command->get_footer() + "\n\n") +
                        "Every command also takes -q/--quiet (no progress, status or summary lines) and "
                        "-V/--version.");

    // The first word that is not an option names the command.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        bool known = false;
        std::string names;
        for (const CLI::App* command : app.get_subcommands({})) {
            known = known || command->check_name(argv[i]);
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            std::cerr << "songtool: unknown command \"" << argv[i] << "\" (commands: " << names << ")\n";
            return USAGE_ERROR;
        }
        break;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and the version are answers, not errors.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        // A usage error is 2, as other programs have it, and says whose it is.
        std::cerr << "songtool: " << e.what() << "\n(songtool --help, or songtool COMMAND --help, lists the options)\n";
        return USAGE_ERROR;
    }
    return finishStandardOutput(commands.run(std::cerr), std::cerr);
}
