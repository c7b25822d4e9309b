// A song carried inside a program file: the image, its title and its web address appended
// after the program's last ELF byte, behind a header with their lengths and a CRC-32
// (the layout is in docs/packed-song.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallisk {

constexpr size_t PAYLOAD_HEADER_BYTES = 32;
constexpr uint32_t PAYLOAD_VERSION = 1;
constexpr size_t MAX_PAYLOAD_TEXT = 200;               // bytes of the title and of the web address
constexpr uint64_t MAX_PAYLOAD_IMAGE = uint64_t(256) << 20;  // as for an image file
inline constexpr char PAYLOAD_MAGIC[8] = {'Q', 'V', 'S', 'O', 'N', 'G', '\r', '\n'};

struct SongPayload {
    std::vector<uint8_t> image;
    std::string title;
    std::string webAddress;
};

// Where the ELF program in `file` ends (its headers, segments and sections all lie before):
// an appended payload begins there. False with `error` when `file` is no 64-bit ELF program.
bool programEnd(const uint8_t* file, size_t size, size_t& end, std::string& error);

// The payload's bytes, header first, to append to a program. The texts must pass checkPayloadText.
std::vector<uint8_t> encodePayload(const SongPayload& payload);

// Decodes the `size` bytes that follow a program's end. False with `error` on a truncated or
// altered payload; the image is not loaded here.
bool decodePayload(const uint8_t* data, size_t size, SongPayload& payload, std::string& error);

// Empty when `text` can go on the label: at most MAX_PAYLOAD_TEXT bytes of UTF-8 without control
// characters; otherwise what is wrong with it.
std::string checkPayloadText(const std::string& text);

// A program that pack wrote carries a mark in its data, which strip leaves in place: without its
// payload, such a program knows that its song was cut off. The mark's last byte is 1 in a
// packed copy, 0 in the window program itself.
constexpr size_t PACK_MARK_BYTES = 16;
// Where the mark lies in a program file's bytes; false when there is none or more than one.
bool findPackMark(const uint8_t* file, size_t size, size_t& at);
// Whether this very program is a packed copy.
bool packMarkSet();

// The CRC-32 of zip and PNG (reflected, polynomial 0xEDB88320), continued from `crc`.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace tallisk
