// The small Windows program made whole: the program's memory image and the song's payload
// coded with the shared context model, behind the unpacker that decodes and starts them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "compo/ContextModel.h"

namespace tallisk {

// Coded bytes by what they came from.
struct CompoSizes {
    double code = 0;         // the program's code
    double tables = 0;       // its constant data and imports
    double song = 0;         // the song image and its label
    uint32_t unpacker = 0;   // the unpacker program and the packed header
    uint32_t total = 0;
};

// The competitions' limit on an executable's size.
constexpr uint32_t COMPO_SIZE_LIMIT = 32768;

// The payload the program reads back from its end: image, title, their sizes.
std::vector<uint8_t> compoPayload(const std::vector<uint8_t>& image, const std::string& title);

// Codes `data` after CM_HISTORY zero bytes of history; returns the coded bytes and, per byte,
// adds its cost in bits to `bitsPerByte` when that is not null.
std::vector<uint8_t> cmEncode(const std::vector<uint8_t>& data, const CmParams& params,
                              std::vector<float>* bitsPerByte = nullptr);
// The inverse, as the unpacker does it; for tests.
std::vector<uint8_t> cmDecode(const std::vector<uint8_t>& coded, uint32_t size, const CmParams& params);

// Model masks and weights chosen for `data`: starting from a set that suits programs, each
// model's weight is tried one step either way and kept where the data codes smaller.
CmParams tuneParams(const std::vector<uint8_t>& data);

// `program` and `unpacker` are the compo build's two executables. False, with `error`
// telling why, when either is not what that build makes or the result would not fit the
// unpacker's arena.
bool packCompo(const std::vector<uint8_t>& program, const std::vector<uint8_t>& unpacker,
               const std::vector<uint8_t>& payload, std::vector<uint8_t>& packed, CompoSizes& sizes,
               std::string& error);

// pack --compo: the packed program written to `output`, its size and breakdown to `log`.
// The exit status.
int packCompoProgram(const std::vector<uint8_t>& image, const std::string& title, const std::string& output,
                     std::ostream& log);

}  // namespace tallisk
