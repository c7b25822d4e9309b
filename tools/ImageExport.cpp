// Writes one half of a song image back as an editable file: its events or its sounds.
#include "tools/ImageExport.h"

#include <ostream>

#include "compiler/SongCompiler.h"
#include "compiler/SongDecompiler.h"
#include "compiler/WholeFile.h"
#include "tools/CommandSet.h"
#include "tools/ImageFile.h"

namespace tallisk {

int exportImagePart(const std::string& path, const std::string& output, ImagePart part, const CommandSet& commands,
                    std::ostream& log)
{
    ImageFile file;
    std::string error;
    if (!checkOutput(output, {path}, error))
        return fail(log, error);
    if (!openImage(path, DEFAULT_SAMPLE_RATE, commands, file, error))
        return fail(log, error);
    const bool midi = part == ImagePart::Midi;
    const std::string& source = imageName(path, commands);
    const Decompiled parts = decompileSong(file.song, file.bytes);
    const std::string& partError = midi ? parts.midiError : parts.bankError;
    for (const std::string& w : midi ? parts.midiWarnings : parts.bankWarnings)
        warn(log, source + ": " + w);
    if (!partError.empty())
        return fail(log, source + ": " + partError);
    if (!parts.roundTrip.empty())
        warn(log, source + ": the exported MIDI file and bank do not rebuild this image: " + parts.roundTrip);
    const bool written = midi ? writeFileReplacing(output, parts.midiFile.data(), parts.midiFile.size(), error)
                              : writeFileReplacing(output, parts.bankText, error);
    return written ? 0 : fail(log, error);
}

}  // namespace tallisk
