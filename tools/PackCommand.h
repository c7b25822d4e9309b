// songtool pack: a song image made into a program of its own, the window program with the
// image appended as its song.
#pragma once

#include <iosfwd>
#include <string>

#include <CLI/CLI.hpp>

struct PackCommand {
    CLI::App* command = nullptr;
    std::string image;
    std::string output;
    std::string title;       // empty: the image's file name
    std::string webAddress;  // empty: the label shows the title
    std::string templatePath;  // empty: the window program installed with songtool

    bool selected() const { return command != nullptr && command->parsed(); }
    // Errors go to `log`, and one summary line. The exit status: 0 on success.
    int run(std::ostream& log) const;
};

// Adds pack to `app`, and to `app`'s help the path from a MIDI file to a program; the options
// live in `pack`, which must stay where it is until it has run.
void addPackCommand(CLI::App& app, PackCommand& pack);

// The window program that packing copies: beside the running songtool (an install), in the
// build tree's app folder, or in the install's program folder; empty when there is none.
std::string findPackTemplate();
