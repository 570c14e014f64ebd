// Sha256Stream over a BCrypt hash object (see sha256_stream.h): copying a
// stream duplicates the object.
#include "crypto/sha256_stream.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet::crypto {
namespace {

[[noreturn]] void HashUnavailable() {
    std::fputs("quillet: SHA-256 is not available from BCrypt\n", stderr);
    std::abort();
}

// The provider is opened once and shared by every thread, as BCrypt allows.
BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) HashUnavailable();
        return h;
    }();
    return handle;
}

// Only the first bytes of the stream's state are used: they hold one BCrypt handle. This overload
// returns a reference so that the handle can be replaced in place; the const one returns a copy
// for reading.
BCRYPT_HASH_HANDLE& Handle(unsigned char* state) { return *reinterpret_cast<BCRYPT_HASH_HANDLE*>(state); }
BCRYPT_HASH_HANDLE Handle(const unsigned char* state) { return *reinterpret_cast<const BCRYPT_HASH_HANDLE*>(state); }

BCRYPT_HASH_HANDLE NewHash() {
    BCRYPT_HASH_HANDLE h = nullptr;
    // With no buffer given for the hash object, BCrypt allocates the memory itself and
    // BCryptDestroyHash releases it, so every handle made here needs exactly one destroy.
    if (BCryptCreateHash(Provider(), &h, nullptr, 0, nullptr, 0, 0) < 0) HashUnavailable();
    return h;
}

BCRYPT_HASH_HANDLE Duplicate(BCRYPT_HASH_HANDLE from) {
    BCRYPT_HASH_HANDLE h = nullptr;
    if (BCryptDuplicateHash(from, &h, nullptr, 0, 0) < 0) HashUnavailable();
    return h;
}

}  // namespace

Sha256Stream::Sha256Stream() { Handle(m_state) = NewHash(); }

Sha256Stream::~Sha256Stream() {
    if (Handle(m_state)) BCryptDestroyHash(Handle(m_state));
}

// Each stream owns its handle. Copying the handle value instead of duplicating the object would
// make two streams feed one hash and destroy it twice.
Sha256Stream::Sha256Stream(const Sha256Stream& other) { Handle(m_state) = Duplicate(Handle(other.m_state)); }

Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other) {
        BCRYPT_HASH_HANDLE copy = Duplicate(Handle(other.m_state));
        // The target already owns an object, which would leak if its handle were simply
        // overwritten.
        BCryptDestroyHash(Handle(m_state));
        Handle(m_state) = copy;
    }
    return *this;
}

void Sha256Stream::Update(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // BCryptHashData takes a 32-bit length, so the input goes in pieces of at most 1 GiB: 2.5
        // GiB takes three calls. Empty input makes none.
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, 0x40000000);
        if (BCryptHashData(Handle(m_state), const_cast<PUCHAR>(bytes.data() + done), static_cast<ULONG>(n), 0) < 0)
            HashUnavailable();
        done += n;
    }
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    if (BCryptFinishHash(Handle(m_state), digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) HashUnavailable();
    // A finished BCrypt object takes no more data: the stream starts over.
    BCryptDestroyHash(Handle(m_state));
    // The fresh object keeps the handle valid for the next Update, copy or destructor.
    Handle(m_state) = NewHash();
    return digest;
}

}  // namespace quillet::crypto
