/*
 * Turns file bytes into UTF-16 text and back, with one strict reader, Utf8SequenceLength, behind
 * both the UTF-8 check and the UTF-8 decoding. DecodeTextFile settles the encoding from the mark
 * or from the validity of the whole input, then passes the bytes after the mark to DecodeText.
 * EncodeTextFile goes the other way and decodes its own result, to see that it gives the same text
 * before returning it. Invalid UTF-8 has two outcomes: FromUtf8 gives U+FFFD, while DecodeText
 * falls back to Windows-1252. No state is kept between calls.
 */
#include "lang/text_codec.h"

#include "device/frame.h"
#include "lang/profile.h"

#include <cstdint>

namespace quillet {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `i`, or 0 when it is not valid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i, char32_t* out) {
    // Reads s[i] unchecked, so the caller must pass an index inside the text. *out is set only
    // when the result is not 0.
    const auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) { *out = c0; return 1; }
    std::size_t len;
    char32_t cp, min;
    // min is the smallest code point that needs this many bytes. The bytes C0 80 give cp 0, below
    // 0x80, and are refused as overlong.
    if ((c0 & 0xE0) == 0xC0) { len = 2; cp = c0 & 0x1F; min = 0x80; }
    else if ((c0 & 0xF0) == 0xE0) { len = 3; cp = c0 & 0x0F; min = 0x800; }
    else if ((c0 & 0xF8) == 0xF0) { len = 4; cp = c0 & 0x07; min = 0x10000; }
    else return 0;
    // Must come before the loop, which reads up to s[i + len - 1].
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (!IsContinuation(c)) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *out = cp;
    return len;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
        // give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool HasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate followed by a low one is stepped over as a pair, so a low one met here
        // has no partner.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

bool EncodeCp1252(std::u16string_view text, std::string& out) {
    for (char16_t c : text) {
        // In these ranges the Windows-1252 byte equals the code unit. Only 0x80 to 0x9F differ,
        // and those are found by trying each byte through WidenCp1252.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        bool found = false;
        for (int b = 0x80; b <= 0x9F; ++b) {
            if (WidenCp1252(static_cast<std::uint8_t>(b)) == c) {
                out.push_back(static_cast<char>(b));
                found = true;
                break;
            }
        }
        // The characters before this one are already in out, so on false the caller has to replace
        // its content.
        if (!found) return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> FirstInvalidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8SequenceLength(bytes, i, &cp);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

bool IsValidUtf8(std::string_view bytes) { return !FirstInvalidUtf8(bytes); }

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceLength(text, i, &cp);
        if (n == 0) {
            // Steps one byte, not the length the lead byte promised: E2 82 followed by "A" gives
            // two U+FFFD and then the "A".
            out.push_back(u'\uFFFD');
            ++i;
        } else {
            AppendUtf16(out, cp);
            i += n;
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The inverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits, 3, go in the lead byte and the lower six,
            // 0x29, in the continuation byte.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string_view ByteOrderMark(TextEncoding encoding) {
    switch (encoding) {
        // The views point at string literals, so they stay valid after the return.
        case TextEncoding::Utf8Bom: return "\xEF\xBB\xBF";
        case TextEncoding::Utf16LeBom: return "\xFF\xFE";
        case TextEncoding::Utf8:
        case TextEncoding::Cp1252: break;
    }
    return {};
}

std::u16string DecodeText(std::string_view bytes, TextEncoding encoding) {
    std::u16string text;
    text.reserve(bytes.size());
    switch (encoding) {
        case TextEncoding::Utf16LeBom:
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                // Low byte first. Going through unsigned char keeps a byte of 0x80 or more from
                // being sign-extended into the other half.
                text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8)));
            }
            return text;
        case TextEncoding::Cp1252:
            for (char c : bytes) text.push_back(WidenCp1252(static_cast<std::uint8_t>(c)));
            return text;
        case TextEncoding::Utf8:
        case TextEncoding::Utf8Bom:
            break;
    }
    // UTF-8; a byte that starts no valid sequence stands for itself in
    // Windows-1252, the encoding of the 8-bit files such a byte comes from.
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8SequenceLength(bytes, i, &cp);
        if (n == 0) {
            text.push_back(WidenCp1252(static_cast<std::uint8_t>(bytes[i])));
            ++i;
        } else {
            AppendUtf16(text, cp);
            i += n;
        }
    }
    return text;
}

DecodedText DecodeTextFile(std::string_view bytes) {
    DecodedText d;
    // The marks are tested before validity, since FF FE is not valid UTF-8 and the file would
    // otherwise be taken as Windows-1252. An empty file has no mark and counts as valid UTF-8.
    if (bytes.starts_with(ByteOrderMark(TextEncoding::Utf16LeBom)))
        d.encoding = TextEncoding::Utf16LeBom;
    else if (bytes.starts_with(ByteOrderMark(TextEncoding::Utf8Bom)))
        d.encoding = TextEncoding::Utf8Bom;
    else
        d.encoding = IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Cp1252;
    // Without a mark the size is 0 and substr keeps all the bytes.
    d.text = DecodeText(bytes.substr(ByteOrderMark(d.encoding).size()), d.encoding);
    return d;
}

bool EncodeText(std::u16string_view text, TextEncoding encoding, std::string& out) {
    out.clear();
    switch (encoding) {
        case TextEncoding::Utf16LeBom:
            out.reserve(2 * text.size());
            // Units are written as they stand, so even a lone surrogate survives in UTF-16.
            for (char16_t c : text) {
                out.push_back(static_cast<char>(c & 0xFF));
                out.push_back(static_cast<char>(c >> 8));
            }
            return true;
        case TextEncoding::Cp1252:
            if (EncodeCp1252(text, out)) return true;
            // Assigning, not appending, drops the part EncodeCp1252 had already written. The
            // nearest form is therefore UTF-8, although Windows-1252 was asked for.
            out = ToUtf8(text);
            return false;
        case TextEncoding::Utf8:
        case TextEncoding::Utf8Bom:
            break;
    }
    out = ToUtf8(text);
    // ToUtf8 has already replaced lone surrogates by now, so the loss can only be seen in text.
    return !HasLoneSurrogate(text);
}

std::string EncodeTextFile(std::u16string_view text, TextEncoding encoding) {
    std::string body;
    if (EncodeText(text, encoding, body)) {
        std::string file = std::string(ByteOrderMark(encoding)) + body;
        // Windows-1252 bytes that happen to be valid UTF-8 ("Ã©"), or UTF-8
        // without a mark that starts with U+FEFF, would read differently.
        if (DecodeTextFile(file).text == text) return file;
    }
    // Reached when the encoding cannot hold the text or the trial decoding differed. The result is
    // not looked at: a lone surrogate ends up as U+FFFD here.
    EncodeText(text, TextEncoding::Utf8Bom, body);
    return std::string(ByteOrderMark(TextEncoding::Utf8Bom)) + body;
}

}  // namespace quillet
