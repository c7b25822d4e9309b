// A patch bank in the form the synthesizer reads in place: the patch map, the global block
// and the speech texts with their pointer table. Built off the audio thread and handed over
// whole, so the audio thread never parses or allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PatchBank;

constexpr int SYNTH_SPEECH_TEXTS = 64;  // the pointers the synthesizer takes
constexpr size_t MAX_PLUGIN_BANK_FILE = size_t(16) << 20;

struct PluginBank {
    std::string path;  // the file it came from; empty for the default bank
    std::vector<uint8_t> patchMap;
    std::vector<uint8_t> globals;
    std::vector<std::string> texts;
    const char* textPointers[SYNTH_SPEECH_TEXTS] = {};
};

// The bank's patches, globals and texts; slots without a text sing the default text.
PluginBank* compilePluginBank(const PatchBank& bank, const std::string& path);
// Reads and compiles a bank file; null with `error` saying what and where when it fails.
PluginBank* loadPluginBank(const std::string& path, std::string& error);
// The bank used while the user has chosen none.
PluginBank* defaultPluginBank(std::string& error);
// Sets one header byte of a program's patch in place; a program the map has no patch for,
// or a byte that is not in the header but the route count, is left alone.
void setPluginBankByte(PluginBank& bank, int program, int index, uint8_t value);
// The General MIDI name of program `program` (0 to 127), or "Program N" where it has none.
std::string generalMidiProgramName(uint32_t program);
