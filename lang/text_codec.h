// text_codec.h - turning the bytes of a text file into UTF-16 and back.
//
// The language files come from many editors: UTF-8 with or without a
// byte-order mark, UTF-16LE with a byte-order mark (what Windows' own profile
// functions understand), and old 8-bit files in Windows-1252. A file is
// decoded by what it looks like; writing it back uses the same encoding, so a
// rewrite never changes more of the file than the line it touches.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

enum class TextEncoding {
    Utf8,         // no byte-order mark
    Utf8Bom,
    Utf16LeBom,
    Cp1252,       // bytes that are not valid UTF-8
};

struct DecodedText {
    std::u16string text;
    TextEncoding encoding = TextEncoding::Utf8;
};

DecodedText DecodeTextFile(std::string_view bytes);

// Encodes `text` in `encoding`, byte-order mark included. A Windows-1252 file
// that gains a character Windows-1252 cannot hold is written as UTF-8 with a
// byte-order mark instead, so nothing is lost.
std::string EncodeTextFile(std::u16string_view text, TextEncoding encoding);

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace quillet
