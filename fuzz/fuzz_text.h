// fuzz_text.h - turning fuzz bytes into UTF-16 texts that reach the corners.
//
// Raw 16-bit units would almost never form the texts that matter (blanks,
// quotes, brackets, line breaks, accented letters, surrogate pairs, a lone
// surrogate). One byte makes one unit: ASCII stays itself, the bytes 0x80-0xEF
// pick from a table of such units, and 0xF0-0xFF take the next two bytes as a
// raw unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::fuzz {

inline std::u16string TextFromBytes(std::string_view bytes) {
    static constexpr char16_t kUnits[] = {
        u' ',    u'\t',   u'\r',   u'\n',   u'[',    u']',    u'=',    u'"',    u'\'',   u';',
        u'#',    u'\\',   0x00E9,  0x00C3,  0x00A9,  0x017B,  0x0142,  0x00DF,  0x20AC,  0x00A0,
        0xFEFF,  0xFFFD,  0x0080,  0x0081,  0x009D,  0x00FF,  0x0100,  0x0130,  0x4E2D,  0xD83D,
        0xDE00,  0xD800,  0xDFFF,  0x0000,  0x00C0,  0x00E0,
    };
    std::u16string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            text.push_back(b);
        } else if (b < 0xF0) {
            const std::size_t pick = b - 0x80u;
            if (pick < std::size(kUnits)) {
                text.push_back(kUnits[pick]);
            } else {
                // The rest of the range: a whole surrogate pair (an emoji).
                text += u"\U0001F600";
            }
        } else if (i + 2 < bytes.size()) {
            text.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i + 1]) |
                                                 static_cast<std::uint8_t>(bytes[i + 2]) << 8));
            i += 2;
        }
    }
    return text;
}

// `text` with every lone surrogate replaced by U+FFFD: a valid UTF-16 text.
inline std::u16string ValidText(std::u16string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (text[i] >= 0xD800 && text[i] <= 0xDFFF)
            text[i] = 0xFFFD;
    }
    return text;
}

}  // namespace quillet::fuzz
