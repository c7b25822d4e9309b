// songtool's compiler commands: build an image from MIDI and a bank, and take one apart again.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct CompilerCommands {
    CLI::App* build = nullptr;
    CLI::App* exportMidi = nullptr;
    CLI::App* patches = nullptr;
    std::string input;
    std::string output;
    std::string bankPath;
    std::string speechPath;
    std::string drumsPath;  // build: a drum kit in place of the built-in one
    bool strict = false;   // build: today's compile, the bank holding every program
    bool verbose = false;  // build: print the channel and program map
    double gainDb = 0;     // build: the master gain, when given
    bool gmBank = false;   // patches: write the General MIDI bank rather than an image's
    bool gmDrums = false;  // patches: write the General MIDI drum kit
    // Taken by export-midi and patches when no IMAGE is named; set before addCompilerCommands.
    const uint8_t* defaultImage = nullptr;
    size_t defaultImageSize = 0;
    std::string defaultImageName;

    bool gainGiven() const { return gainOption != nullptr && gainOption->count() > 0; }
    CLI::Option* gainOption = nullptr;

    // Whether the parsed command line chose one of these commands.
    bool selected() const;
    // Runs the chosen command; errors and warnings go to `log`. The exit status: 0 on success.
    int run(std::ostream& log) const;
};

// Adds build, export-midi and patches to `app`; their options live in `commands`, which
// must stay where it is until the command has run.
void addCompilerCommands(CLI::App& app, CompilerCommands& commands);

// For a command that plays one program of a bank (speak --patches BANK --program P): that
// program's patch and the bank's globals. False, naming the bank, when it cannot be read or
// has no such program.
bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error);
