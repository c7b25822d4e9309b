// The songtool commands as a set, and the options several of them take.
#include "tools/CommandSet.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "dsp/RateConstants.h"
#include "player/OutputTarget.h"
#include "player/WavWriter.h"
#include "tools/ImageFile.h"

namespace tallisk {

namespace {

// "nan" and "inf" read as numbers and slip through range checks (a NaN compares false both
// ways), so every floating-point option refuses them.
std::string finiteNumber(std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0' && !std::isfinite(value))
        return text + " is not a finite number";
    return {};
}

} // namespace

void CommandSet::add(CLI::App* command, Run run)
{
    for (CLI::Option* option : command->get_options())
        if (option->get_type_name().rfind("FLOAT", 0) == 0)
            option->check(CLI::Validator(finiteNumber, ""));
    commands_.emplace_back(command, std::move(run));
}

bool CommandSet::chosen() const
{
    for (const auto& [command, run] : commands_)
        if (command->parsed())
            return true;
    return false;
}

int CommandSet::run(std::ostream& log) const
{
    for (const auto& [command, run] : commands_)
        if (command->parsed())
            return run(log);
    return fail(log, "no command was chosen");
}

int fail(std::ostream& log, const std::string& message)
{
    log << "songtool: " << message << '\n';
    return 1;
}

void warn(std::ostream& log, const std::string& message) { log << "songtool: warning: " << message << '\n'; }

void warnSoundFileName(std::ostream& log, const std::string& path, const std::string& what)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* sound : {"wav", "flac", "ogg", "opus", "mp3", "aif", "aiff"})
        if (extension == sound) {
            warn(log, path + ": written as " + what + ", not as sound; songtool render makes the sound file");
            return;
        }
}

void addImageArgument(CLI::App* command, std::string& path, const CommandSet& commands)
{
    CLI::Option* image = command->add_option("IMAGE", path, "song image file");
    if (commands.defaultImage == nullptr)
        image->required();
    else
        image->description("song image file (default: " + commands.defaultImageName + ")");
}

bool openImage(const std::string& path, uint32_t rate, const CommandSet& commands, ImageFile& file,
               std::string& error)
{
    return path.empty() ? file.adopt(commands.defaultImage, commands.defaultImageSize, commands.defaultImageName,
                                     rate, error)
                        : file.open(path, rate, error);
}

const std::string& imageName(const std::string& path, const CommandSet& commands)
{
    return path.empty() ? commands.defaultImageName : path;
}

bool defaultOutputFor(const std::string& imagePath, std::string& output, std::string& error)
{
    if (imagePath.empty()) {
        output = RENDER_FILE_NAME;
        return true;
    }
    if (imagePath == "-") {
        error = "the image comes from standard input: name the output with -o";
        return false;
    }
    const size_t slash = imagePath.find_last_of('/');
    const size_t dot = imagePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    output = (hasExtension ? imagePath.substr(0, dot) : imagePath) + ".wav";
    if (output == imagePath) {
        error = imagePath + ": writing " + output + " would replace the image itself: name the output with -o";
        return false;
    }
    return true;
}

namespace {

bool sameFile(const std::string& a, const std::string& b)
{
#if defined(_WIN32)
    char fullA[MAX_PATH], fullB[MAX_PATH];
    return ::_fullpath(fullA, a.c_str(), sizeof fullA) != nullptr && ::_fullpath(fullB, b.c_str(), sizeof fullB) != nullptr &&
           ::_stricmp(fullA, fullB) == 0;
#else
    struct stat x{}, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

} // namespace

bool checkOutput(const std::string& output, const std::vector<std::string>& inputs, std::string& error)
{
    if (output.empty()) {
        error = "the output file's name is empty";
        return false;
    }
    if (output == "-")
        return true;
    for (const std::string& input : inputs)
        if (!input.empty() && input != "-" && sameFile(output, input)) {
            error = output + ": is " + (output == input ? std::string("the input") : input) +
                    ", which this command reads: name another output";
            return false;
        }
    return OutputTarget::check(output, error);
}

CLI::Option* addRateOption(CLI::App* command, uint32_t& rate, const std::string& description)
{
    return command->add_option("--rate", rate, description)->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));
}

void prepareStandardStreams()
{
#if defined(_WIN32)
    // Windows has no SIGPIPE, and its C library does not hand out 0, 1 or 2 again.
    return;
#else
    // A reader that has gone away is a write error to report, not a signal that turns a
    // finished job into a failure; this matters most for stderr, where the summary goes.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed 0, 1 or 2 would be the next descriptor opened, and an output file would then
    // receive the progress bar or the report. /dev/null opened the wrong way round takes the
    // place and keeps writes failing as they would on the closed descriptor.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
#endif
}

int finishStandardOutput(int status, std::ostream& log)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    const bool clean = flushed && !std::ferror(stdout);
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (clean && closed)
        return status;
    std::string message = "standard output: write failed";
    const int errorNumber = !flushed ? flushError : errno;
    if (errorNumber != 0)
        message += std::string(": ") + std::strerror(errorNumber);
    fail(log, message + "; the output is incomplete");
    return status == 0 ? 1 : status;
}

}  // namespace tallisk
