// text_codec.h - turning the bytes of a text file into UTF-16 and back.
//
// The language files come from many editors: UTF-8 with or without a
// byte-order mark, UTF-16LE with a byte-order mark (what Windows' own profile
// functions understand), and old 8-bit files in Windows-1252. A file is
// decoded by what it looks like; writing it back uses the same encoding, so a
// rewrite never changes more of the file than the line it touches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class TextEncoding {
    Utf8,         // no byte-order mark
    Utf8Bom,      // bytes that are not UTF-8 read as Windows-1252, one by one
    Utf16LeBom,
    Cp1252,       // bytes that are not valid UTF-8 as a whole
};

struct DecodedText {
    std::u16string text;
    TextEncoding encoding = TextEncoding::Utf8;
};

// Decides the encoding by the byte-order mark, or by whether the whole file
// is valid UTF-8, and decodes. A file that starts with the UTF-8 byte-order
// mark is UTF-8 even where a byte is not: such a byte is taken as the
// Windows-1252 character it would be in an 8-bit file, as it is without the
// mark, rather than lost to U+FFFD. A UTF-16 file's odd last byte is ignored.
DecodedText DecodeTextFile(std::string_view bytes);

// The byte-order mark a file in `encoding` starts with ("" for none).
std::string_view ByteOrderMark(TextEncoding encoding);

// Decodes `bytes` (what follows the byte-order mark) as DecodeTextFile does
// for a file in `encoding`.
std::u16string DecodeText(std::string_view bytes, TextEncoding encoding);

// Encodes `text` in `encoding` without a byte-order mark. False when the
// encoding cannot hold the text as it is (Windows-1252 and a character it
// lacks; UTF-8 and a lone surrogate, written as U+FFFD); `out` then holds the
// nearest form.
bool EncodeText(std::u16string_view text, TextEncoding encoding, std::string& out);

// Encodes `text` in `encoding`, byte-order mark included. Where the file would
// not read back as `text` (a character Windows-1252 cannot hold, Windows-1252
// bytes that are valid UTF-8 and so read as UTF-8, a UTF-8 text starting with
// U+FEFF without the mark) it is written as UTF-8 with a byte-order mark
// instead, so nothing is lost. A valid UTF-16 text always reads back.
std::string EncodeTextFile(std::u16string_view text, TextEncoding encoding);

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The offset of the first byte that does not begin such a sequence (a
// stray byte, the start of a cut-off or overlong sequence); none when all
// of `bytes` is valid.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view bytes);

// UTF-16 and UTF-8 for every layer that turns texts into bytes and back (the
// archives store UTF-8). A lone surrogate is written as U+FFFD; a byte that
// does not begin a valid sequence (an overlong, a surrogate, past U+10FFFF,
// a cut-off sequence) reads as U+FFFD, one for each such byte.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace quillet
