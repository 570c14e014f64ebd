// frame_builder.h - builds instrument frames byte by byte for the tests.
#pragma once

#include "device/record.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quillet::test {

using Frame = std::array<std::uint8_t, FRAME_SIZE>;

// A frame of zero bytes behind the magic.
inline Frame EmptyFrame() {
    Frame f{};
    std::copy(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), f.begin());
    return f;
}

inline void Put(Frame& f, std::size_t offset, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline void PutNumber(Frame& f, std::uint32_t n) {
    f[13] = n & 0xFF;
    f[14] = (n >> 8) & 0xFF;
    f[15] = (n >> 16) & 0xFF;
}

}  // namespace quillet::test
