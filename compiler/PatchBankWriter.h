// Writes a patch bank as TOML.
#pragma once

#include <string>

#include "compiler/PatchBank.h"

// The bank as TOML: globals, speech texts and patches, each stating only what differs from
// the defaults. False, naming the program and parameter, for a value the format cannot
// hold (a byte above 127, a route source or destination without a name).
bool writePatchBank(const PatchBank& bank, std::string& text, std::string& error);
// A value as the bank file writes it: true/false, a quoted name, or the number.
std::string paramValueText(const ParamInfo& param, uint8_t value);
