// readings.h - the alcohol reading as a number, and a person's thresholds.
//
// The instrument writes its alcohol reading as text. A reading reads as a
// number when, after leading blanks, it is digits with at most one decimal
// point or comma (at least one digit), then optional blanks and a unit: the
// rest of the text, which must not begin with a digit, point or comma
// ("0.25 mg/L", "0,25mg/l", "12"; not "-0.01", "n/a", "1.2.3"). The unit is
// kept as written (trimmed) and readings with different units are never
// counted together.
//
// Thresholds: up to kMaxThresholds, each a number with an optional unit
// ("0.25 mg/L"). A test is above a threshold when its reading reads as a
// number greater than the threshold's and, when the threshold has a unit,
// its unit is that unit (letters in any ASCII case). A reading that is not
// a number is above none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::statistics {

inline constexpr std::size_t kMaxThresholds = 3;

struct Reading {
    double value = 0;
    std::u16string unit;  // as written, blanks around it dropped; may be empty
};

// The reading `text` as a number and its unit; none when it does not read
// as a number (see the top of this file).
std::optional<Reading> ReadReading(std::u16string_view text);

struct Threshold {
    double value = 0;
    std::u16string unit;  // empty: compared with readings of any unit
    std::u16string text;  // as a person writes it: "0.25 mg/L"

    friend bool operator==(const Threshold&, const Threshold&) = default;
};

// A threshold as a person writes it (the same form as a reading); none when
// it is not one.
std::optional<Threshold> ParseThreshold(std::u16string_view text);

// Whether `reading` lies above `threshold` (see the top of this file).
bool IsAbove(const Reading& reading, const Threshold& threshold);

// `unit` with its ASCII capitals in lower case: two units are one when
// their keys are equal.
std::u16string UnitKey(std::u16string unit);

}  // namespace quillet::statistics
