// songtool trace: every sequencer step of an image, one line each.
#include <cstdio>
#include <iostream>
#include <memory>

#include "player/StepTrace.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"

namespace tallisk {

namespace {

struct TraceOptions {
    std::string path;
    uint32_t rate = DEFAULT_SAMPLE_RATE;
};

} // namespace

void addTraceCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<TraceOptions>();
    CLI::App* trace =
        app.add_subcommand("trace", "Print every sequencer step: tick, frames to the next step, MIDI bytes.");
    addImageArgument(trace, o->path, commands);
    addRateOption(trace, o->rate, "sample rate in Hz");
    commands.add(trace, [o, &commands](std::ostream& log) {
        ImageFile file;
        std::string error;
        if (!openImage(o->path, o->rate, commands, file, error))
            return fail(log, error);
        for (const std::string& line : traceSong(file.song, o->rate))
            std::puts(line.c_str());
        std::cout.flush();
        return std::cout.good() ? 0 : 1;
    });
}

}  // namespace tallisk
