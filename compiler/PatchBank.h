// The patch bank as a text file: patches, global settings and speech texts in TOML, every
// parameter by name with a documented default, so that a patch states only what differs.
// Its keys come from tools/PatchSchema.h; the reader and the writer come with the type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/PatchSchema.h"

namespace tallisk {

// Far above any useful bank; keeps a wrong file from filling memory.
constexpr size_t MAX_BANK_FILE = size_t(16) << 20;

struct BankPatch {
    int program = 0;
    std::string name;
    std::vector<uint8_t> bytes;  // header and routes, as the image stores it
    int line = 0;                // where its table begins; 0 when not read from a file
};

struct PatchBank {
    std::vector<uint8_t> globals = initGlobals();
    std::vector<BankPatch> patches;  // in file order
    std::vector<std::string> speechTexts;
    int speechLine = 0;  // the line of the [speech] table, 0 when there is none

    // Program p's patch for every p up to the highest program named; a program that no
    // table names gets the init patch, and an empty bank still has program 0.
    std::vector<std::vector<uint8_t>> patchMap() const;
};

// A speech text is printable ASCII: the phonetic notation knows no other characters.
bool isSpeechText(std::string_view text);

}  // namespace tallisk
#include "compiler/PatchBankReader.h"
#include "compiler/PatchBankWriter.h"
