// Bounded little-endian reader over an image of known length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/LittleEndian.h"

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    bool readU32(uint32_t& value)
    {
        if (remaining() < 4)
            return false;
        value = readLe32(here());
        pos_ += 4;
        return true;
    }

    bool skip(uint64_t count)
    {
        if (count > remaining())
            return false;
        pos_ += size_t(count);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
