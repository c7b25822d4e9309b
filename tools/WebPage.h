// songtool pack --web: a song as one web page that plays it, with the WebAssembly module,
// the scripts and the packed song inside, so that it needs no other file and no network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallisk {

// The page's text: the module's gzipped bytes and the payload inside, the label and the
// title shown before the module has started.
std::string webPageText(const std::string& moduleGz, const std::vector<uint8_t>& payload, const std::string& label,
                        const std::string& title);

// Base64 (RFC 4648, padded).
std::string base64(const uint8_t* data, size_t size);
// Text safe in an HTML element or attribute.
std::string htmlEscaped(const std::string& text);

}  // namespace tallisk
