// songtool patches: a song image's patches, globals and speech texts as a patch bank.
#include <memory>

#include "compiler/GmBank.h"
#include "compiler/PatchBank.h"
#include "compiler/WholeFile.h"
#include "tools/Commands.h"
#include "tools/ImageExport.h"

namespace tallisk {

namespace {

struct PatchesOptions {
    std::string input;
    std::string output;
    bool gmBank = false;   // the General MIDI bank rather than an image's
    bool gmDrums = false;  // the General MIDI drum kit
};

// The built-in bank or kit, as a musician's starting point.
int writeBuiltInBank(const PatchesOptions& o, std::ostream& log)
{
    std::string text, error;
    if (!writePatchBank(o.gmDrums ? generalMidiDrumKit() : generalMidiBank(), text, error))
        return fail(log, error);
    return writeFileReplacing(o.output, text, error) ? 0 : fail(log, error);
}

} // namespace

void addPatchesCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<PatchesOptions>();
    CLI::App* patches =
        app.add_subcommand("patches", "Write a song image's patches, globals and speech texts as a bank.");
    addImageArgument(patches, o->input, commands);
    CLI::Option* image = patches->get_option("IMAGE");
    CLI::Option* gm = patches->add_flag("--gm", o->gmBank, "write the built-in General MIDI bank instead");
    CLI::Option* drums = patches->add_flag("--gm-drums", o->gmDrums, "write the built-in drum kit, one patch per group");
    image->excludes(gm)->excludes(drums);
    patches->add_option("-o,--output", o->output, "patch bank to write (replaced only when complete)")->required();
    commands.add(patches, [o, &commands](std::ostream& log) {
        if (o->gmBank || o->gmDrums)
            return writeBuiltInBank(*o, log);
        return exportImagePart(o->input, o->output, ImagePart::Bank, commands, log);
    });
}

}  // namespace tallisk
