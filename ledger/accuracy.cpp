// Accuracy checks against their standards (see accuracy.h).
#include "ledger/accuracy.h"

#include "ledger/decimal.h"

namespace quillet::ledger {

const LedgerEntry* StandardOfLot(std::span<const LedgerEntry> current, std::u16string_view instrument,
                                 std::u16string_view lot) {
    const LedgerEntry* found = nullptr;
    // The scan does not stop at a match, so the last one in the span would win. The pointer
    // returned leads into the caller's entries and lives only as long as they do.
    for (const LedgerEntry& e : current)
        if (e.kind == LedgerKind::Standard && e.instrument == instrument && e.reference == lot) found = &e;
    return found;
}

CheckVerdict VerdictOf(std::string_view found, const LedgerEntry& standard) {
    const std::optional<std::int64_t> value = ParseDecimal(found);
    const std::optional<std::int64_t> target = ParseDecimal(standard.target);
    const std::optional<Tolerance> tolerance = ParseTolerance(standard.tolerance);
    // A number that does not parse gives None, so Failed always means that a real comparison was
    // made.
    if (!value || !target || !tolerance) return CheckVerdict::None;
    return WithinTolerance(*value, *target, *tolerance) ? CheckVerdict::Passed : CheckVerdict::Failed;
}

CheckVerdict VerdictOf(std::span<const LedgerEntry> current, const LedgerEntry& check) {
    if (!IsStandardCheck(check)) return CheckVerdict::None;
    const LedgerEntry* standard = StandardOfLot(current, check.instrument, check.reference);
    return standard ? VerdictOf(check.found, *standard) : CheckVerdict::None;
}

std::int64_t UseNumber(std::span<const LedgerEntry> current, const LedgerEntry& check) {
    // Starts at 1 for the check itself, which the id test keeps out of the loop. With stored
    // checks 4 and 7 of one lot on the same day, check 7 finds check 4 before it and is use 2.
    std::int64_t uses = 1;
    for (const LedgerEntry& e : current)
        if (IsStandardCheck(e) && e.id != check.id && e.instrument == check.instrument &&
            e.reference == check.reference && CheckBefore(e, check))
            ++uses;
    return uses;
}

}  // namespace quillet::ledger
