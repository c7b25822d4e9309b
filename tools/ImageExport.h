// Writes one half of a song image back as an editable file: its events or its sounds.
#pragma once

#include <iosfwd>
#include <string>

namespace tallisk {

class CommandSet;

enum class ImagePart {
    Midi,  // the events as a standard MIDI file
    Bank,  // the patches, globals and speech texts as a patch bank
};

// The image at `path` (the default one when empty) into `output`, replaced only when whole;
// warns when the two files would not rebuild the image. The exit status.
int exportImagePart(const std::string& path, const std::string& output, ImagePart part, const CommandSet& commands,
                    std::ostream& log);

}  // namespace tallisk
