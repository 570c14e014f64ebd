// sha256_stream.h - SHA-256 fed in pieces, with a state that can be copied.
//
// What the transparency log (merkle.h) and HMAC (hmac.h) hash is many short
// messages after a fixed start: HMAC's key block before every salt, the same
// key for a million records. A stream that has taken the fixed start is
// copied for each message, so the start is hashed once; copying copies the
// state (64 bytes of it on Linux, a duplicated hash object on Windows).
//
// Like sha256.h, the hashing itself is the platform's: libcrypto's
// SHA256_Init/Update/Final on Linux (sha256_stream_posix.cpp: the one
// interface whose state is a plain structure, so a copy costs no allocation),
// BCrypt on Windows (sha256_stream_win32.cpp). Never fails: a platform that
// cannot hash aborts the program, as Sha256 does.
#pragma once

#include "crypto/sha256.h"

#include <cstdint>
#include <span>

namespace quillet::crypto {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream& other);
    Sha256Stream& operator=(const Sha256Stream& other);

    // Adds `bytes` to the message.
    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::uint8_t byte) { Update(std::span<const std::uint8_t>(&byte, 1)); }
    // The digest of every byte given since the stream was made (or copied
    // from a stream holding them). The stream starts over empty afterwards:
    // copy it first to hash more messages from the same state.
    Sha256Digest Finish();

private:
    // The platform's state: a SHA256_CTX (112 bytes), or a BCrypt handle.
    alignas(16) unsigned char m_state[128];
};

}  // namespace quillet::crypto
