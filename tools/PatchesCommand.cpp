// songtool patches: a song image's patches, globals and speech texts as a patch bank.
#include <memory>

#include "tools/Commands.h"
#include "tools/ImageExport.h"

namespace {

struct PatchesOptions {
    std::string input;
    std::string output;
};

} // namespace

void addPatchesCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<PatchesOptions>();
    CLI::App* patches =
        app.add_subcommand("patches", "Write a song image's patches, globals and speech texts as a bank.");
    addImageArgument(patches, o->input, commands);
    patches->add_option("-o,--output", o->output, "patch bank to write (replaced only when complete)")->required();
    commands.add(patches, [o, &commands](std::ostream& log) {
        return exportImagePart(o->input, o->output, ImagePart::Bank, commands, log);
    });
}
