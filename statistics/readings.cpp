// Readings as numbers, and thresholds (see readings.h).
#include "statistics/readings.h"

#include <algorithm>
#include <charconv>

namespace quillet::statistics {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
// Only A to Z move, by 32 ('L' 76 becomes 'l' 108); a capital outside ASCII stays as it is, so
// units differing in such a letter stay apart.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameUnit(std::u16string_view a, std::u16string_view b) {
    // The sizes are compared first because std::equal reads b for as many characters as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

std::u16string UnitKey(std::u16string unit) {
    for (char16_t& c : unit) c = AsciiLower(c);
    return unit;
}

std::optional<Reading> ReadReading(std::u16string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::string number;
    bool separator = false, digits = false;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at];
        if (IsDigit(c)) {
            number.push_back(static_cast<char>(c));
            digits = true;
        } else if ((c == u'.' || c == u',') && !separator) {
            // A comma is stored as a point, the one separator from_chars accepts: "0,25" is
            // collected as "0.25".
            number.push_back('.');
            separator = true;
        } else {
            // A second separator ends the number too: "1.2.3" stops with "1.2" collected and ".3"
            // left, which the check on the unit's first character then refuses.
            break;
        }
    }
    // A lone "." sets separator but not digits, so it is refused here, as is empty text; ".5"
    // passes.
    if (!digits) return std::nullopt;
    std::size_t unitStart = at;
    while (unitStart < text.size() && IsBlank(text[unitStart])) ++unitStart;
    if (unitStart < text.size() && (IsDigit(text[unitStart]) || text[unitStart] == u'.' || text[unitStart] == u','))
        return std::nullopt;  // "1.2.3", "1 2"
    std::size_t unitEnd = text.size();
    while (unitEnd > unitStart && IsBlank(text[unitEnd - 1])) --unitEnd;
    Reading r;
    // from_chars: the same in every locale (strtod would want a comma in some).
    std::from_chars(number.data(), number.data() + number.size(), r.value);
    r.unit = std::u16string(text.substr(unitStart, unitEnd - unitStart));
    return r;
}

// The number and unit come from ReadReading, while text keeps the person's own writing, trimmed: "
// 0,25 mg/L " gives value 0.25, unit "mg/L" and text "0,25 mg/L".
std::optional<Threshold> ParseThreshold(std::u16string_view text) {
    const std::optional<Reading> r = ReadReading(text);
    if (!r) return std::nullopt;
    Threshold t;
    t.value = r->value;
    t.unit = r->unit;
    std::size_t from = 0, to = text.size();
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    t.text = std::u16string(text.substr(from, to - from));
    return t;
}

// The comparison is strict: a reading of 0.25 is not above a threshold of 0.25. A threshold with a
// unit also turns down a reading written without one.
bool IsAbove(const Reading& reading, const Threshold& threshold) {
    if (!threshold.unit.empty() && !SameUnit(reading.unit, threshold.unit)) return false;
    return reading.value > threshold.value;
}

}  // namespace quillet::statistics
