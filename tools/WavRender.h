// Renders an image, or one held note, into a sound file with a summary line on stderr: the
// synthesizer runs at its own rate (44100 Hz, where the song is mixed) and a high-quality
// resampler makes any other output rate.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "dsp/RateConstants.h"
#include "player/SoundFileWriter.h"
#include "tools/NoteImage.h"

namespace tallisk {

constexpr uint32_t MIN_OUTPUT_RATE = 8000;
constexpr uint32_t MAX_OUTPUT_RATE = 192000;
// --tail auto: on until the output stays below this level, for at most MAX_AUTO_TAIL_SECONDS.
constexpr double AUTO_TAIL_DBFS = -96.0;
constexpr double AUTO_TAIL_QUIET_SECONDS = 1.0;
constexpr double MAX_AUTO_TAIL_SECONDS = 30.0;

struct WavRenderOptions {
    uint32_t rate = 0;             // of the file; 0: the synthesizer's (48000 for Opus)
    uint32_t synthRate = DEFAULT_SAMPLE_RATE;    // of the synthesizer
    SoundFileFormat format;        // the type follows the output's name
    bool bitsGiven = false;
    std::string tail = "auto";     // "auto" or seconds
    bool quiet = false;            // no progress bar and no summary
    bool meters = false;           // levels of every channel after the summary
    std::optional<uint32_t> seed;  // of the sample-and-hold LFOs
    int threads = 1;               // that share each frame; the samples are the same for any number
};

// --rate, --synth-rate, --bits, --float and --tail.
void addSoundFileOptions(CLI::App* command, WavRenderOptions& options);

// The exit status; errors go to `log`.
int renderImage(const std::vector<uint8_t>& image, const std::string& output, const WavRenderOptions& options,
                std::ostream& log);

// Where the sound of `speak` and `note` comes from: a bank's program, or the built-in patch.
struct NoteSound {
    std::string bankPath;  // empty: the built-in patch
    int program = 0;
};

// Renders one held note (sung when `request.speechText` is set) into a sound file.
int renderNote(NoteRequest request, const NoteSound& sound, const std::string& output, WavRenderOptions options,
               std::ostream& log);

}  // namespace tallisk
