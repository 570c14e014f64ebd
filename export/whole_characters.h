// whole_characters.h - keeping UTF-16 texts whole where the workbook limits them.
//
// A character outside the Basic Multilingual Plane takes two UTF-16 units (a
// surrogate pair). Half a pair is no character at all: readers such as xlrd
// refuse a whole workbook over one. Every limit of the workbook (cell texts,
// column titles, sheet and stream names) therefore cuts between characters,
// and a lone surrogate handed in is stored as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The first `limit` units of `text`, or one fewer where the limit falls
// inside a surrogate pair.
inline std::u16string_view CutOnWholeCharacters(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    if (limit > 0 && IsHighSurrogate(text[limit - 1]) && IsLowSurrogate(text[limit])) --limit;
    return text.substr(0, limit);
}

// True when some unit of `text` is half of a surrogate pair without the other half.
inline bool HasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i;
        else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i]))
            return true;
    }
    return false;
}

// `text` with every lone surrogate replaced by U+FFFD.
inline std::u16string ReplaceLoneSurrogates(std::u16string_view text) {
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1]))
            ++i;
        else if (IsHighSurrogate(out[i]) || IsLowSurrogate(out[i]))
            out[i] = u'\uFFFD';
    }
    return out;
}

}  // namespace quillet
