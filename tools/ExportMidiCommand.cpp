// songtool export-midi: a song image's events as a standard MIDI file.
#include <memory>

#include "tools/Commands.h"
#include "tools/ImageExport.h"

namespace tallisk {

namespace {

struct ExportOptions {
    std::string input;
    std::string output;
};

} // namespace

void addExportMidiCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<ExportOptions>();
    CLI::App* exportMidi = app.add_subcommand("export-midi", "Write a song image's events as a standard MIDI file.");
    addImageArgument(exportMidi, o->input, commands);
    exportMidi->add_option("-o,--output", o->output, "MIDI file to write (replaced only when complete)")->required();
    commands.add(exportMidi, [o, &commands](std::ostream& log) {
        return exportImagePart(o->input, o->output, ImagePart::Midi, commands, log);
    });
}

}  // namespace tallisk
