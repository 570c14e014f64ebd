// sha256.h - SHA-256 and random bytes from the platform, behind one function
// each: the ground the archive's chains, the ledger's scans and the
// disclosure package's manifest stand on.
//
// crypto/ holds the hashing every other room shares: this header, what it
// says the same on every platform (sha256_common.cpp), and the platform's
// own implementation, which the build picks: OpenSSL's libcrypto on Linux
// (sha256_posix.cpp), the CNG BCrypt functions on Windows
// (sha256_win32.cpp). Nothing here is home-made.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillet::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// The digest of the concatenation of `parts`, in order (no separators are
// added). Never fails: a platform that cannot hash at all is a broken
// installation, and the function aborts the program rather than return a
// digest that is not one.
Sha256Digest Sha256(std::span<const std::span<const std::uint8_t>> parts);

// The digest of one block of bytes.
Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

// Fills `out` from the system's cryptographic random generator. Never fails,
// for the same reason as Sha256: it aborts rather than hand out bytes that
// are not random.
void RandomBytes(std::span<std::uint8_t> out);

// Lower-case hexadecimal, 64 characters.
std::string ToHex(std::span<const std::uint8_t> bytes);

// The 32 bytes of a 64-character hexadecimal text (either case); false when
// the text is not one.
bool FromHex(std::string_view hex, Sha256Digest& out);

// A stored digest (a SQLite blob, a PostgreSQL bytea) into `out`; false when
// it is not 32 bytes long, and `out` is then all zero.
bool DigestFromBytes(std::span<const std::uint8_t> bytes, Sha256Digest& out);

}  // namespace quillet::crypto
