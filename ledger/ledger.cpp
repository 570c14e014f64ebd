// The instrument ledger's entry: six months on, which entries count (see ledger.h).
#include "ledger/ledger.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <set>

namespace quillet::ledger {

std::int32_t SixMonthsAfter(std::int32_t day) { return calendar::MonthsAfter(day, 6); }

std::int32_t ValidUntil(const LedgerEntry& calibration) {
    return calibration.until.value_or(SixMonthsAfter(calibration.date));
}

std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries) {
    std::set<std::int64_t> superseded;
    for (const LedgerEntry& e : entries)
        if (e.supersedes) superseded.insert(*e.supersedes);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : entries)
        if (!superseded.count(e.id)) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const LedgerEntry& a, const LedgerEntry& b) { return a.id < b.id; });
    return out;
}

}  // namespace quillet::ledger
