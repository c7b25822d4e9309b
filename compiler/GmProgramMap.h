// The image's programs for a General MIDI song: one per (drum group or melodic program,
// pitch-bend span) that the song plays, numbered in the order of first use, each a bank
// patch with the routes that carry the General MIDI controllers added.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/PatchBank.h"

namespace tallisk {

// What the compiler sends on controller streams 1 to 7 of a General MIDI song, and what
// every patch it builds routes them to.
constexpr int GM_STREAM_MODULATION = 1;  // modulation wheel: vibrato depth
constexpr int GM_STREAM_PAN = 2;         // pan, 64 the patch's own panning
constexpr int GM_STREAM_BEND = 3;        // pitch bend, 64 the centre
constexpr int GM_STREAM_REVERB = 4;      // reverb send; 64 gives the patch's own send
constexpr int GM_STREAM_CHORUS = 5;      // chorus send
constexpr int GM_STREAM_LEVEL = 7;       // volume times expression

// A bend span k moves the pitch by (stream value - 64) * k / 64 semitones; k from 1 to 63.
constexpr int MAX_BEND_SPAN = 63;
// The smallest span that reaches `semitones`, the bend range.
int bendSpanFor(double semitones);

struct ProgramUse {
    bool drums = false;
    int program = 0;    // the General MIDI program, or the drum group
    int bendSpan = 0;   // 0 for drums
    auto operator<=>(const ProgramUse&) const = default;
};

// `patch` with its controller routes replaced by those of the General MIDI streams.
// `vibrato` is false when the patch's LFO 2 is its own, so the modulation wheel has no path.
std::vector<uint8_t> realisePatch(const std::vector<uint8_t>& patch, const ProgramUse& use, bool& vibrato);

class GmProgramMap {
public:
    // `user` (may be null) takes precedence over `melodic`; `drums` holds one patch per group.
    GmProgramMap(const PatchBank* user, const std::string& userName, const PatchBank& melodic, const PatchBank& drums);

    // The image program for `use`, assigned at its first use; -1 past 128 programs.
    int programFor(const ProgramUse& use);
    // Whether the modulation wheel reaches the vibrato of an image program.
    bool hasVibrato(int imageProgram) const { return entries_[size_t(imageProgram)].vibrato; }
    // The image's patches, program by program.
    std::vector<BankPatch> patches() const;
    // One line per image program: where its patch comes from.
    std::vector<std::string> describe() const;

private:
    struct Entry {
        ProgramUse use;
        std::string source;  // "General MIDI 0 acoustic grand" or "bank.toml program 3"
        std::vector<uint8_t> bytes;
        bool vibrato = true;
    };
    const BankPatch* find(const PatchBank& bank, int program) const;

    const PatchBank* user_;
    std::string userName_;
    const PatchBank& melodic_;
    const PatchBank& drums_;
    std::map<ProgramUse, int> numbers_;
    std::vector<Entry> entries_;
};

}  // namespace tallisk
