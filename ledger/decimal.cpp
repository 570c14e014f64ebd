// A standard's and a check's numbers, exactly (see decimal.h).
#include "ledger/decimal.h"

namespace quillet::ledger {
namespace {

constexpr int kWholeDigits = 6;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads [sign] digits [point digits] with at most `places` after the point
// into units of 10^-places; `normal` gets the text with '.' for the point.
std::optional<std::int64_t> ReadNumber(std::string_view text, int places, bool signAllowed, std::string& normal) {
    normal.clear();
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        if (!signAllowed) return std::nullopt;
        negative = text[at] == '-';
        if (negative) normal += '-';
        ++at;
    }
    std::int64_t units = 0;
    int whole = 0, fraction = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++whole) {
        units = units * 10 + (text[at] - '0');
        normal += text[at];
    }
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        normal += '.';
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fraction) {
            units = units * 10 + (text[at] - '0');
            normal += text[at];
        }
        if (fraction == 0) return std::nullopt;  // "0." is not written
    }
    if (at != text.size() || whole == 0 || whole > kWholeDigits || fraction > places) return std::nullopt;
    for (int k = fraction; k < places; ++k) units *= 10;
    return negative ? -units : units;
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    std::string normal;
    return ReadNumber(Trimmed(text), 6, true, normal);
}

std::string DecimalText(std::string_view text) {
    std::string normal;
    return ReadNumber(Trimmed(text), 6, true, normal) ? normal : std::string();
}

namespace {

std::optional<Tolerance> ReadTolerance(std::string_view text, std::string& normal) {
    text = Trimmed(text);
    Tolerance t;
    if (!text.empty() && text.back() == '%') {
        t.percent = true;
        text = Trimmed(text.substr(0, text.size() - 1));
    }
    const std::optional<std::int64_t> value = ReadNumber(text, t.percent ? 2 : 6, false, normal);
    if (!value || (t.percent && *value > 100 * 100)) return std::nullopt;
    t.value = *value;
    if (t.percent) normal += '%';
    return t;
}

}  // namespace

std::optional<Tolerance> ParseTolerance(std::string_view text) {
    std::string normal;
    return ReadTolerance(text, normal);
}

std::string ToleranceText(std::string_view text) {
    std::string normal;
    return ReadTolerance(text, normal) ? normal : std::string();
}

bool WithinTolerance(std::int64_t found, std::int64_t target, const Tolerance& tolerance) {
    const std::int64_t off = found > target ? found - target : target - found;
    if (!tolerance.percent) return off <= tolerance.value;
    // off / 10^6 <= |target| / 10^6 * value / 10^4, in integers: every
    // decimal is below 10^12 millionths and the percentage at most 10^4
    // hundredths, so neither side leaves 64 bits.
    const std::int64_t magnitude = target < 0 ? -target : target;
    return off * 10000 <= magnitude * tolerance.value;
}

}  // namespace quillet::ledger
