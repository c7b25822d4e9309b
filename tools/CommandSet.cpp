// The songtool commands as a set, and the options several of them take.
#include "tools/CommandSet.h"

#include <ostream>

#include "dsp/RateConstants.h"
#include "tools/ImageFile.h"

void CommandSet::add(CLI::App* command, Run run) { commands_.emplace_back(command, std::move(run)); }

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

CLI::Option* addRateOption(CLI::App* command, uint32_t& rate, const std::string& description)
{
    return command->add_option("--rate", rate, description)->check(CLI::Range(1u, uint32_t(MAX_SAMPLE_RATE)));
}
