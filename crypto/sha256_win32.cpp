// SHA-256 through the Windows CNG (BCrypt) functions.
#include "crypto/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::crypto {
namespace {

[[noreturn]] void RandomUnavailable() {
    std::fputs("quillet: random bytes are not available from BCrypt\n", stderr);
    std::abort();
}

[[noreturn]] void HashUnavailable() {
    std::fputs("quillet: SHA-256 is not available from BCrypt\n", stderr);
    std::abort();
}

// The algorithm provider is opened once and kept for the life of the program;
// BCrypt allows one provider handle to be shared by every thread.
BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) HashUnavailable();
        return h;
    }();
    return handle;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::span<const std::uint8_t>> parts) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) HashUnavailable();
    bool ok = true;
    for (const auto& part : parts) {
        // BCryptHashData takes a ULONG length; feed large parts in pieces.
        std::size_t done = 0;
        while (ok && done < part.size()) {
            const std::size_t n = std::min<std::size_t>(part.size() - done, 0x40000000);
            ok = BCryptHashData(hash, const_cast<PUCHAR>(part.data() + done), static_cast<ULONG>(n), 0) >= 0;
            done += n;
        }
    }
    Sha256Digest digest{};
    if (ok) ok = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
    BCryptDestroyHash(hash);
    if (!ok) HashUnavailable();
    return digest;
}

void RandomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        RandomUnavailable();
}

}  // namespace quillet::crypto
