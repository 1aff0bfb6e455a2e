#pragma once
// Checked reading of integers and strings out of a byte buffer in a chosen byte order. Any
// read outside the buffer throws FormatError, so offsets taken from a file are never trusted.

#include "platform/codesign/Digest.h"
#include "platform/codesign/FormatError.h"

#include <cstdint>
#include <string>

namespace sorvanto::platform::codesign {

class ByteReader {
public:
    ByteReader(ByteSpan data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    std::size_t size() const { return data_.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }

    std::uint8_t u8(std::uint64_t offset) const { return span(offset, 1)[0]; }
    std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) const { return read(offset, 8); }

    ByteSpan span(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) throw FormatError("a field lies outside its structure");
        return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    // A NUL-terminated string starting at `offset` whose terminator lies before `end`.
    std::string cString(std::uint64_t offset, std::uint64_t end) const {
        if (end > data_.size()) end = data_.size();
        if (offset >= end) throw FormatError("a string lies outside its structure");
        for (std::uint64_t i = offset; i < end; ++i) {
            if (data_[static_cast<std::size_t>(i)] == 0) {
                return std::string(reinterpret_cast<const char*>(data_.data() + offset),
                                   static_cast<std::size_t>(i - offset));
            }
        }
        throw FormatError("a string is not terminated");
    }

    // A fixed-size, NUL-padded name field such as a segment name.
    std::string fixedString(std::uint64_t offset, std::uint64_t length) const {
        ByteSpan bytes = span(offset, length);
        std::size_t n = 0;
        while (n < bytes.size() && bytes[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(bytes.data()), n);
    }

private:
    std::uint64_t read(std::uint64_t offset, int width) const {
        ByteSpan bytes = span(offset, static_cast<std::uint64_t>(width));
        std::uint64_t value = 0;
        if (bigEndian_) {
            for (int i = 0; i < width; ++i) value = value << 8 | bytes[static_cast<std::size_t>(i)];
        } else {
            for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(i)];
        }
        return value;
    }

    ByteSpan data_;
    bool bigEndian_;
};

}  // namespace sorvanto::platform::codesign
