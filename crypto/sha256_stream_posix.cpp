// Sha256Stream over libcrypto's SHA256_CTX (see sha256_stream.h).
//
// OpenSSL 3 marks the SHA256_* calls deprecated in favour of EVP, whose
// contexts are copied by the provider with an allocation each time. The log
// copies a state for every field of every record, so it uses the plain
// structure; the calls are the same SHA-256 code (with the processor's SHA
// instructions where there are any).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/sha256_stream.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet::crypto {
namespace {

static_assert(sizeof(SHA256_CTX) <= 128, "SHA256_CTX fits the stream's state");

[[noreturn]] void HashUnavailable() {
    std::fputs("quillet: SHA-256 is not available from libcrypto\n", stderr);
    std::abort();
}

SHA256_CTX* Context(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }

}  // namespace

Sha256Stream::Sha256Stream() {
    if (SHA256_Init(Context(m_state)) != 1) HashUnavailable();
}

Sha256Stream::~Sha256Stream() = default;

Sha256Stream::Sha256Stream(const Sha256Stream& other) { std::memcpy(m_state, other.m_state, sizeof(SHA256_CTX)); }

Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other) std::memcpy(m_state, other.m_state, sizeof(SHA256_CTX));
    return *this;
}

void Sha256Stream::Update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && SHA256_Update(Context(m_state), bytes.data(), bytes.size()) != 1) HashUnavailable();
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    if (SHA256_Final(digest.data(), Context(m_state)) != 1 || SHA256_Init(Context(m_state)) != 1) HashUnavailable();
    return digest;
}

}  // namespace quillet::crypto
