// Whole files for the tools: outputs written through an OutputTarget, so that a file is
// replaced only when complete and a failed run leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallisk {

// What a file of this st_mode is when it cannot be read as a file ("a directory", "a device"),
// or empty for a regular file or a FIFO.
std::string fileKind(unsigned mode);

// False with `error` naming the target when it cannot be opened, written or committed;
// a temporary file is removed then. A new file gets `mode` through the umask.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, std::string& error,
                        unsigned mode = 0666);
bool writeFileReplacing(const std::string& path, std::string_view text, std::string& error);

// The whole of a file of at most `limit` bytes. A FIFO is read for a few seconds at most; a
// directory or a device is refused.
bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error);

}  // namespace tallisk
