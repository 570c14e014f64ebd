// SHA-256 through OpenSSL's libcrypto (EVP interface).
#include "archive/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::archive {
namespace {

// Hashes a list of byte pieces as if they were one, with a libcrypto context that lives for a
// single call; a step that fails ends the program through HashUnavailable, so callers need no
// error path.
[[noreturn]] void HashUnavailable() {
    std::fputs("quillet: SHA-256 is not available from libcrypto\n", stderr);
    std::abort();
}

}  // namespace

Sha256Digest Sha256(std::span<const std::span<const std::uint8_t>> parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) HashUnavailable();
    Sha256Digest digest{};
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (const auto& part : parts)
        if (ok && !part.empty()) ok = EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    // The reported length must fill the digest exactly before the result counts as good.
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(ctx);
    if (!ok) HashUnavailable();
    return digest;
}

}  // namespace quillet::archive
