// The patch bank as a text file: patches, global settings and speech texts in TOML, every
// parameter by name with a documented default, so that a patch states only what differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int MAX_PROGRAMS = 128;     // a program change carries seven bits
constexpr int MAX_MOD_ROUTES = 255;   // what the patch's route count byte holds
constexpr uint8_t MAX_PARAM_VALUE = 127;
// Far above any useful bank; keeps a wrong file from filling memory.
constexpr size_t MAX_BANK_FILE = size_t(16) << 20;

// How a parameter's value may also be written besides its number.
enum class ParamStyle {
    Number,
    Flag,   // true and false for 1 and 0
    Named,  // the names of its list for 0, 1, 2, ...
};

struct ParamInfo {
    std::string key;  // "osc1.mode"
    int index;        // byte offset in the patch or the global block
    uint8_t initial;  // the init patch's or init globals' value
    ParamStyle style;
    const std::vector<std::string>* names;  // Named only
};

// The patch parameters 0..88 in byte order, and the 22 global parameters.
const std::vector<ParamInfo>& patchParams();
const std::vector<ParamInfo>& globalParams();
// Modulation source names by source number: "velocity", "cc1".."cc7", "env1", ... "note".
const std::vector<std::string>& modSourceNames();

// The neutral patch: one triangle oscillator, filters open, full sustain, effects off,
// and the route cc7 -> channel.volume at amount 127.
std::vector<uint8_t> initPatch();
std::vector<uint8_t> initGlobals();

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

// False with `error` = "FILE:LINE: KEY: what is wrong" (or "FILE:LINE:COLUMN: ..." for a
// syntax error). `text` must stay valid only during the call.
bool readPatchBank(std::string_view text, const std::string& fileName, PatchBank& bank, std::string& error);

// The bank as TOML: globals, speech texts and patches, each stating only what differs from
// the defaults. False, naming the program and parameter, for a value the format cannot
// hold (a byte above 127, a route source or destination without a name).
bool writePatchBank(const PatchBank& bank, std::string& text, std::string& error);

// For a command that plays one program of a bank (speak --patches BANK --program P): that
// program's patch and the bank's globals. False, naming the bank, when it cannot be read or
// has no such program.
bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error);

// A speech text is printable ASCII: the phonetic notation knows no other characters.
bool isSpeechText(std::string_view text);
