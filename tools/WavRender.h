// Renders an image, or one held note, into a WAV file with a summary line on stderr.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/NoteImage.h"

struct WavRenderOptions {
    uint32_t rate = 44100;
    bool floatSamples = false;
    double tailSeconds = 0;
    bool quiet = false;   // no progress bar
    bool meters = false;  // levels of every channel after the summary
};

// The exit status; errors go to `log`.
int renderImage(const std::vector<uint8_t>& image, const std::string& output, const WavRenderOptions& options,
                std::ostream& log);

// Where the sound of `speak` and `note` comes from: a bank's program, or the built-in patch.
struct NoteSound {
    std::string bankPath;  // empty: the built-in patch
    int program = 0;
};

// Renders one held note (sung when `request.speechText` is set) into a WAV file.
int renderNote(NoteRequest request, const NoteSound& sound, const std::string& output, uint32_t rate,
               std::ostream& log);
