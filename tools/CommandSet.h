// The songtool commands as a set: each adds its subcommand and what runs when it is chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace tallisk {

struct ImageFile;

// Where speak and note write their sound when no -o is given.
constexpr const char* SPEAK_OUTPUT = "speak.wav";
constexpr const char* NOTE_OUTPUT = "note.wav";

class CommandSet {
public:
    // Errors and warnings go to `log`; the result is the exit status, 0 on success.
    using Run = std::function<int(std::ostream& log)>;

    // The song taken by a command when no IMAGE is named; without one, IMAGE is required.
    const uint8_t* defaultImage = nullptr;
    size_t defaultImageSize = 0;
    std::string defaultImageName;
    // -q: no progress, status or summary lines; warnings and errors still.
    bool quiet = false;

    // `run` keeps the command's options alive: they live in what it captures. Every
    // floating-point option of `command` is given a check that refuses NaN and infinities.
    void add(CLI::App* command, Run run);

    // Whether the parsed command line chose one of these commands.
    bool chosen() const;
    int run(std::ostream& log) const;

private:
    std::vector<std::pair<CLI::App*, Run>> commands_;
};

// Prints "songtool: message" and gives the exit status of a failed command.
int fail(std::ostream& log, const std::string& message);
void warn(std::ostream& log, const std::string& message);
// Warns when `path`, a file that is not sound (`what` says what it is), ends as a sound file's
// name does: one who asked for a .wav would otherwise find a song image there.
void warnSoundFileName(std::ostream& log, const std::string& path, const std::string& what);

// The IMAGE argument, optional when `commands` has a default image.
void addImageArgument(CLI::App* command, std::string& path, const CommandSet& commands);
// The image named by the IMAGE argument, or the default one when it was not given.
bool openImage(const std::string& path, uint32_t rate, const CommandSet& commands, ImageFile& file,
               std::string& error);
// The name of that image in messages.
const std::string& imageName(const std::string& path, const CommandSet& commands);

// Where render writes IMAGE without -o: its name with .wav (the embedded song's without
// IMAGE); false when that would be the image itself or there is no name (standard input).
bool defaultOutputFor(const std::string& imagePath, std::string& output, std::string& error);

// Before anything is read or rendered: false with `error` set when `output` is one of
// `inputs` (after links; empty names and "-" are none) or a name the output cannot take.
bool checkOutput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

// --rate, checked against the rates the synthesizer supports.
CLI::Option* addRateOption(CLI::App* command, uint32_t& rate, const std::string& description);

// Before any command runs: SIGPIPE ignored, and descriptors 0 to 2 held open so that no file
// a command opens takes their place.
void prepareStandardStreams();
// The exit status once standard output is flushed and closed: a write error there, reported
// to `log`, fails a command that had succeeded.
int finishStandardOutput(int status, std::ostream& log);

}  // namespace tallisk
