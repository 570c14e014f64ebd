// json_text.h - the few pieces of JSON the package's own files are written
// with (proofs.json, statement.json): a string quoted and escaped, a list of
// hex digests. Texts are UTF-8 and stay so; only what JSON must escape is.
#pragma once

#include "crypto/sha256.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace quillet::disclose {

inline std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string JsonHexList(std::span<const crypto::Sha256Digest> hashes) {
    std::string out = "[";
    for (std::size_t i = 0; i < hashes.size(); ++i) out += (i ? ", \"" : "\"") + crypto::ToHex(hashes[i]) + "\"";
    return out + "]";
}

}  // namespace quillet::disclose
