// byte_writer.h - little-endian fields appended to a growing byte buffer.
//
// Every multi-byte field of the workbook file and its container is written
// through these helpers, one field at a time, never by copying a struct: the
// file's layout is little-endian whatever the machine is, and padding inside
// a struct would leak into the file.
//
// A ByteWriter owns its buffer. Patch* overwrite a field already written, for
// offsets that are known only later (a sheet's stream position, for one).
// Patching outside the written bytes is a programming fault and asserts.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillet {

class ByteWriter {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    void Bytes(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    // UTF-16 code units, two bytes each, low byte first.
    void Utf16(std::u16string_view text) {
        for (char16_t c : text) U16(static_cast<std::uint16_t>(c));
    }
    // The low byte of each code unit; only for texts known to be Latin-1.
    void Latin1(std::u16string_view text) {
        for (char16_t c : text) U8(static_cast<std::uint8_t>(c));
    }

    void PatchU16(std::size_t at, std::uint16_t v) {
        assert(at + 2 <= bytes_.size());
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void PatchU32(std::size_t at, std::uint32_t v) {
        PatchU16(at, static_cast<std::uint16_t>(v));
        PatchU16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }

    std::size_t Size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Data() const { return bytes_; }
    void Clear() { bytes_.clear(); }
    void Reserve(std::size_t n) { bytes_.reserve(n); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quillet
