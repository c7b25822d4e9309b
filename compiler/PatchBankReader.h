// Reads a patch bank from TOML text or from a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/PatchBank.h"

namespace tallisk {

// False with `error` = "FILE:LINE: KEY: what is wrong" (or "FILE:LINE:COLUMN: ..." for a
// syntax error). `text` must stay valid only during the call.
bool readPatchBank(std::string_view text, const std::string& fileName, PatchBank& bank, std::string& error);

// For a command that plays one program of a bank (speak --patches BANK --program P): that
// program's patch and the bank's globals. False, naming the bank, when it cannot be read or
// has no such program.
bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error);

}  // namespace tallisk
