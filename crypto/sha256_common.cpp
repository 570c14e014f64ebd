// The parts of sha256.h that do not depend on the platform.
#include "crypto/sha256.h"

#include <algorithm>

namespace quillet::crypto {

// Wraps the block in a one-element list and hands it to the platform's overload. The span type is
// spelled out so that the list overload is chosen.
Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> parts[1] = {bytes};
    return Sha256(std::span<const std::span<const std::uint8_t>>(parts));
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first, so the byte 0x3A becomes "3a".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

bool FromHex(std::string_view hex, Sha256Digest& out) {
    // This check also keeps the index 2 * i + 1 below inside the text.
    if (hex.size() != out.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Decoding goes into a local digest, so a bad character halfway through leaves `out` as the
    // caller had it.
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    out = digest;
    return true;
}

bool DigestFromBytes(std::span<const std::uint8_t> bytes, Sha256Digest& out) {
    if (bytes.size() != out.size()) {
        out.fill(0);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

}  // namespace quillet::crypto
