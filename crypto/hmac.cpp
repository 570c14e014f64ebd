// HMAC-SHA256 from two copied SHA-256 states (see hmac.h).
#include "crypto/hmac.h"

#include <array>

namespace quillet::crypto {

// The key is brought to exactly one block: a key of up to 64 bytes is filled up with zeros, a
// longer one is replaced by its digest and then filled up.
HmacSha256::HmacSha256(std::span<const std::uint8_t> key) {
    std::array<std::uint8_t, kHmacBlockSize> block{};
    if (key.size() > kHmacBlockSize) {
        const Sha256Digest hashed = Sha256(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kHmacBlockSize> pad{};
    for (std::size_t i = 0; i < block.size(); ++i) pad[i] = block[i] ^ 0x36;
    m_inner.Update(pad);
    for (std::size_t i = 0; i < block.size(); ++i) pad[i] = block[i] ^ 0x5C;
    m_outer.Update(pad);
}

// Working on copies leaves the keyed states as they were, ready for the next MAC. Only the joined
// bytes count, so parts "ab" and "c" give the MAC of "abc".
Sha256Digest HmacSha256::Mac(std::span<const std::span<const std::uint8_t>> parts) const {
    Sha256Stream inner = m_inner;
    for (const auto& part : parts) inner.Update(part);
    const Sha256Digest innerDigest = inner.Finish();
    Sha256Stream outer = m_outer;
    outer.Update(innerDigest);
    return outer.Finish();
}

Sha256Digest HmacSha256::Mac(std::span<const std::uint8_t> message) const {
    const std::span<const std::uint8_t> parts[1] = {message};
    return Mac(std::span<const std::span<const std::uint8_t>>(parts));
}

}  // namespace quillet::crypto
