// Little-endian words read byte by byte: at any alignment, on any host.
#pragma once

#include <cstdint>

constexpr uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
