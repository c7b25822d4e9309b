// What every byte of a patch and of the global block means: each unit's parameters by name,
// in byte order, with the value of the neutral patch. The patch bank's keys, the init patch
// and the tests are all made from these lists, so that a byte's meaning is written here only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallisk {

// How a parameter's value may also be written besides its number.
enum class ParamStyle {
    Number,
    Flag,   // true and false for 1 and 0
    Named,  // the names of its list for 0, 1, 2, ...
};

// Names by value; an empty name is a value without one.
using ParamNames = std::vector<std::string>;

struct UnitParam {
    const char* name;
    uint8_t initial;  // the neutral patch's value
    ParamStyle style = ParamStyle::Number;
    const ParamNames* names = nullptr;  // Named only
};

// A unit's parameters at their place: "filter2" from byte 23. The voice's and the channel's
// own parameters have no group.
struct UnitPlacement {
    std::string group;
    int first;
    std::span<const UnitParam> params;
};

// The header of a patch (every byte but the route count) and the global block, in byte order.
const std::vector<UnitPlacement>& patchLayout();
const std::vector<UnitPlacement>& globalLayout();

// Modulation source names by source number: "velocity", "cc1".."cc7", "env1", ... "note".
const ParamNames& modSourceNames();

// The byte of a parameter named as the bank names it ("filter1.cutoff"), -1 for no such name.
int patchParamIndex(std::string_view key);
int globalParamIndex(std::string_view key);

}  // namespace tallisk
