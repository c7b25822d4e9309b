// The patch bank's keys: every parameter of a patch and of the global block by its dotted
// name, made from the synthesizer's unit lists, with the neutral patch they describe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "synth/PatchLayout.h"

namespace tallisk {

constexpr int MAX_PROGRAMS = 128;     // a program change carries seven bits
constexpr int MAX_MOD_ROUTES = 255;   // what the patch's route count byte holds
constexpr uint8_t MAX_PARAM_VALUE = 127;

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

struct BankRoute {
    uint8_t source, amount, dest;
    bool operator==(const BankRoute&) const = default;
};
// The routes of a patch that names none: cc7 -> channel.volume at amount 127.
const std::vector<BankRoute>& defaultRoutes();

// The neutral patch: one triangle oscillator, filters open, full sustain, effects off,
// and the default routes.
std::vector<uint8_t> initPatch();
std::vector<uint8_t> initGlobals();

// nullptr when there is no such key, or no parameter at that byte.
const ParamInfo* findParam(const std::vector<ParamInfo>& params, std::string_view key);
const ParamInfo* patchParamAt(int index);
// The value of a name in a list, -1 when the list has no such name.
int findName(const std::vector<std::string>& names, std::string_view name);
// "a, b, c": the names of a list, for messages.
std::string joinNames(const std::vector<std::string>& names);
// A basic TOML string in ASCII: other characters (UTF-8) become \u or \U escapes.
std::string quoted(std::string_view text);

}  // namespace tallisk
