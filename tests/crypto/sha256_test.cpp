// SHA-256 from the platform (libcrypto; BCrypt in the Windows build, run
// under Wine): the standard's test vectors, a digest in parts as of the whole,
// and hexadecimal both ways.
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillet::crypto {
namespace {

// The span points at the caller's characters without copying them, so the string behind s must
// outlive its use.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, KnownDigestsAndPartsHashLikeTheirConcatenation) {
    struct Case {
        std::string_view input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(Sha256(Bytes(c.input))), c.hex) << c.input;
        // Each cut hashes the input as two parts. The 56-character input is cut at 0, 7, ... 56,
        // so an empty first part and an empty second part both occur; "" and "abc" get only cut 0.
        for (std::size_t cut = 0; cut <= c.input.size(); cut += 7) {
            const std::span<const std::uint8_t> parts[] = {Bytes(c.input.substr(0, cut)), Bytes(c.input.substr(cut))};
            EXPECT_EQ(ToHex(Sha256(std::span<const std::span<const std::uint8_t>>(parts))), c.hex) << cut;
        }
        Sha256Digest back{};
        ASSERT_TRUE(FromHex(c.hex, back));
        EXPECT_EQ(back, Sha256(Bytes(c.input)));
    }
    Sha256Digest d{};
    // Two separate reasons to refuse: "abc" is too short for 32 bytes, while 63 zeros and a "g"
    // have the right 64 characters but end in one that is no hex digit.
    EXPECT_FALSE(FromHex("abc", d));
    EXPECT_FALSE(FromHex(std::string(63, '0') + "g", d));
}

TEST(Sha256, MatchesTheStandardsVectorsOnThisPlatform) {
    EXPECT_EQ(ToHex(Sha256(Bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ToHex(Sha256(Bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding falls into a block of its
    // own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(ToHex(Sha256(Bytes(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace quillet::crypto
