// SHA-256 through OpenSSL's libcrypto (EVP interface).
#include "crypto/sha256.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::crypto {
namespace {

[[noreturn]] void RandomUnavailable() {
    std::fputs("quillet: random bytes are not available from libcrypto\n", stderr);
    std::abort();
}

[[noreturn]] void HashUnavailable() {
    std::fputs("quillet: SHA-256 is not available from libcrypto\n", stderr);
    std::abort();
}

// The algorithm is looked up once (each implicit lookup costs as much as
// hashing a record), and each thread keeps one context for its hashes.
const EVP_MD* Algorithm() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Sha256Digest Sha256(std::span<const std::span<const std::uint8_t>> parts) {
    thread_local Context context;
    EVP_MD_CTX* ctx = context.ctx;
    if (!ctx) HashUnavailable();
    Sha256Digest digest{};
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(ctx, Algorithm(), nullptr) == 1;
    for (const auto& part : parts)
        if (ok && !part.empty()) ok = EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
    if (!ok) HashUnavailable();
    return digest;
}

void RandomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) RandomUnavailable();
}

}  // namespace quillet::crypto
