// A parameter's value as a musician reads it: Hz, ms, dB, semitones where the byte's
// meaning in those units is known, the names of named values, the byte itself otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/PatchSchema.h"

// `key` is the bank's name of the parameter ("filter1.cutoff", "delay.left_delay").
std::string paramText(std::string_view key, const ParamInfo& param, uint8_t value);
// A route's amount: the share of the source it adds.
std::string routeAmountText(uint8_t amount);
