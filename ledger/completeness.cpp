// An instrument's records counted for their completeness (see completeness.h).
#include "ledger/completeness.h"

#include "calendar/calendar.h"

namespace quillet::ledger {

void CompletenessCount::Add(std::int64_t number, std::optional<std::int32_t> day, std::string_view archivedAt) {
    Completeness& out = m_out;
    if (archivedAt > out.lastDownload) out.lastDownload = std::string(archivedAt);
    ++out.records;
    // Only the number just before is compared, so records must be added in ascending order of
    // number. A number goes into twoFrames at its first repeat and not again at a third record;
    // the day of a repeat is not examined.
    if (m_previousNumber && number == *m_previousNumber) {
        if (++m_sameNumber == 1) out.twoFrames.push_back(number);
        return;
    }
    // A new number: what the one before left.
    if (m_numberDay) m_previousDay = m_numberDay;
    if (m_previousNumber && number > *m_previousNumber + 1) {
        // After 5, the number 9 records the gap 6 to 8 and adds 9 - 1 - 5 = 3.
        out.missing.push_back({*m_previousNumber + 1, number - 1});
        out.missingCount += number - 1 - *m_previousNumber;
    }
    m_sameNumber = 0;
    m_previousNumber = number;
    m_numberDay = day;
    ++out.numbers;
    if (!out.lowest) out.lowest = number;
    out.highest = number;
    if (!day) return;
    // m_previousDay outlasts numbers without a day, so the comparison is with the last day known.
    if (m_previousDay && *day < *m_previousDay) out.outOfOrder.push_back(number);
    if (!out.firstDay || *day < *out.firstDay) out.firstDay = day;
    if (!out.lastDay || *day > *out.lastDay) out.lastDay = day;
    const auto archivedDay = calendar::ParseIsoDay(archivedAt.substr(0, 10));
    // The day after the download is still accepted; only later days are listed.
    if (archivedDay && *day > calendar::AddDays(*archivedDay, 1)) out.afterDownload.push_back(number);
}

}  // namespace quillet::ledger
