// hmac.h - HMAC-SHA256 (RFC 2104 over SHA-256, as RFC 4231 tests it).
//
// The archive derives a salt for every field it commits to from one secret
// of the file (archive/log.h): a million records make ten million MACs under
// one key. So a key is taken once: the key's inner and outer blocks are
// hashed when the object is made, and each MAC copies those two states
// (sha256_stream.h) and hashes only the message and the inner digest.
//
// Built on the platform's SHA-256; nothing here is a cipher of its own. An
// HmacSha256 holds the key's states, not the key; it can be used from many
// threads at once (Mac only reads them).
#pragma once

#include "crypto/sha256.h"
#include "crypto/sha256_stream.h"

#include <cstdint>
#include <span>

namespace quillet::crypto {

inline constexpr std::size_t kHmacBlockSize = 64;  // SHA-256's block

class HmacSha256 {
public:
    // A key of any length: one longer than a block is hashed first, as the
    // standard says.
    explicit HmacSha256(std::span<const std::uint8_t> key);

    // The MAC of the concatenation of `parts`, in order.
    Sha256Digest Mac(std::span<const std::span<const std::uint8_t>> parts) const;
    Sha256Digest Mac(std::span<const std::uint8_t> message) const;

private:
    Sha256Stream m_inner;  // after (key ^ ipad)
    Sha256Stream m_outer;  // after (key ^ opad)
};

}  // namespace quillet::crypto
