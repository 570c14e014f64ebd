// Escaping for pages (html.h).
#include "portal/html.h"

#include "lang/text_codec.h"

namespace quillet::portal {
namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    // Read as unsigned, since a plain char may be signed and would make bytes from 0x80 up
    // negative in the range tests.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. The mask keeps
    // the lead byte's payload bits.
    if (c >= 0xC2 && c <= 0xDF) length = 2, point = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, point = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, point = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid, and this test keeps the loop
    // below from reading past the end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and then
        // 0x20AC, the euro sign.
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // No overlong forms, surrogates or points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

// Expects raw text. Text that was already escaped would have its ampersands escaped again and show
// as entities.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            // The `continue` acts on the loop, not the switch, so a replaced character skips the
            // UTF-8 steps below.
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"': out += "&quot;"; ++i; continue;
            case '\'': out += "&#39;"; ++i; continue;
            default: break;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so good text after a broken sequence survives: E2 82 41
            // gives two replacement characters and then "A".
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

bool PlainText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        // DEL needs its own test because it lies above the range below 0x20.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F) return false;
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Escape(std::u16string_view text) { return Escape(ToUtf8(text)); }

std::string QueryEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The unsigned value keeps both table indexes within 0 to 15; byte 0xC5 becomes "%C5".
            // A blank becomes "%20", not "+".
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string QueryString(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (value.empty()) continue;
        // The "?" goes before the first field that is kept, not the first in the list, so skipped
        // fields leave no stray separator. With all values empty the result is empty too.
        out += out.empty() ? "?" : "&amp;";
        out += QueryEscape(key) + "=" + QueryEscape(value);
    }
    return out;
}

}  // namespace quillet::portal
