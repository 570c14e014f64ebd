// decimal.h - the numbers of a reference standard and of an accuracy check
// (a target, a tolerance, the value found), read exactly as a person writes
// them, so that a value on the edge of its tolerance passes or fails by the
// digits written and never by a binary fraction.
//
// A decimal is an optional sign, up to six digits, and optionally a point
// ('.' or ',') and up to six more: "0.400", "-0.005", "0,08", "12". It is
// kept as its text with '.' for the point (DecimalText), and compared in
// millionths. A tolerance is such a decimal at or above zero, in the
// target's unit, or a percentage of the target with up to two places
// ("5%", "2.5 %"), at most 100 %.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::ledger {

// The decimal `text` in millionths; none when it does not read as above.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// The decimal as the ledger keeps it: blanks around it dropped, '.' for the
// point, the digits as given ("0,40" gives "0.40"); empty when it does not read.
std::string DecimalText(std::string_view text);

struct Tolerance {
    std::int64_t value = 0;  // millionths of the unit, or hundredths of a percent
    bool percent = false;
};

// The tolerance `text`; none when it does not read as above.
std::optional<Tolerance> ParseTolerance(std::string_view text);

// The tolerance as the ledger keeps it ("0.010", "5%"); empty when it does not read.
std::string ToleranceText(std::string_view text);

// Whether `found` lies within `tolerance` of `target` (both millionths),
// the edges included: |found - target| <= tolerance.
bool WithinTolerance(std::int64_t found, std::int64_t target, const Tolerance& tolerance);

}  // namespace quillet::ledger
