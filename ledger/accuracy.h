// accuracy.h - an accuracy check against a reference standard: which
// standard it names, how many times that standard had been used by then,
// and whether the check passed, worked out from the standard's target and
// tolerance and never taken from what a person typed.
//
// A standard belongs to one instrument and is named by its lot; an
// instrument holds one current standard of a lot (the archive refuses a
// second, a correction supersedes). A check made since the standards came
// (IsStandardCheck) names its standard's lot and gives the value found.
// Checks of one instrument are ordered by their day and, on one day, by the
// order they were entered.
#pragma once

#include "ledger/ledger.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace quillet::ledger {

enum class CheckVerdict {
    None,    // no standard of that lot on record, or a number that does not read
    Passed,  // the value found lies within the tolerance of the target, edges included
    Failed,
};

// The current standard of `instrument` whose lot is `lot`; null when there
// is none. `current`: current entries (CurrentEntries), any instruments.
const LedgerEntry* StandardOfLot(std::span<const LedgerEntry> current, std::u16string_view instrument,
                                 std::u16string_view lot);

// The verdict of `found` against `standard`'s target and tolerance.
CheckVerdict VerdictOf(std::string_view found, const LedgerEntry& standard);

// The verdict of a standard check from the current entries it is among.
CheckVerdict VerdictOf(std::span<const LedgerEntry> current, const LedgerEntry& check);

// The how-manieth use of its standard `check` is: the standard checks of its
// instrument naming the same lot, in check order, up to and including it
// (1 for the first). `check` must be among `current`, or is counted as if
// it came after every one of its day.
std::int64_t UseNumber(std::span<const LedgerEntry> current, const LedgerEntry& check);

// Whether check `a` comes before check `b`: their days, then the order they
// were entered; one not stored yet (id 0) comes after every stored one.
inline bool CheckBefore(const LedgerEntry& a, const LedgerEntry& b) {
    if (a.date != b.date) return a.date < b.date;
    const auto order = [](std::int64_t id) { return id == 0 ? std::numeric_limits<std::int64_t>::max() : id; };
    return order(a.id) < order(b.id);
}

}  // namespace quillet::ledger
