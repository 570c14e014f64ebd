// Every instrument's ledger at one moment (see coverage.h).
#include "ledger/coverage.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <iterator>

namespace quillet::ledger {

bool DayInSpans(std::span<const DaySpan> spans, std::int64_t day) {
    // The first span beginning after the day; the one before it is the only
    // one that can hold the day.
    const auto after = std::upper_bound(spans.begin(), spans.end(), day,
                                        [](std::int64_t d, const DaySpan& span) { return d < span.first; });
    return after != spans.begin() && day <= std::prev(after)->last;
}

std::u16string CoverageIndex::Certificate(const std::u16string& instrument, std::optional<std::int32_t> day) const {
    if (!day) return {};
    const CalibrationStatus status = StatusOn(instrument, *day, 0);
    return status.Covered() ? status.certificate : std::u16string();
}

CalibrationStatus CoverageIndex::StatusOn(const std::u16string& instrument, std::int32_t day, int dueDays) const {
    // Entries are kept current: Add() takes what an archive's Coverage()
    // read, which leaves superseded ones out.
    return StatusOfCurrent(EntriesOf(instrument), day, dueDays);
}

std::span<const LedgerEntry> CoverageIndex::EntriesOf(const std::u16string& instrument) const {
    const auto it = m_entries.find(instrument);
    if (it == m_entries.end()) return {};
    return it->second;
}

std::vector<std::u16string> CoverageIndex::Instruments() const {
    std::vector<std::u16string> out;
    for (const auto& [instrument, entries] : m_entries) out.push_back(instrument);
    return out;
}

std::vector<DaySpan> CoverageIndex::CoveredDays(const std::u16string& instrument) const {
    // Whether a day is covered changes only where a certificate begins or
    // ends or the instrument goes out of or back into service: between two
    // such days it is what the first of them says.
    const std::span<const LedgerEntry> entries = EntriesOf(instrument);
    std::vector<std::int32_t> turns;
    for (const LedgerEntry& e : entries) {
        if (e.kind == LedgerKind::Calibration) {
            turns.push_back(e.date);
            turns.push_back(calendar::AddDays(ValidUntil(e), 1));
        } else if (e.kind == LedgerKind::Check &&
                   (e.check == CheckKind::OutOfService || e.check == CheckKind::BackInService)) {
            turns.push_back(e.date);
        }
    }
    std::sort(turns.begin(), turns.end());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
    using calendar::kLastDay;
    std::vector<DaySpan> spans;
    for (std::size_t k = 0; k < turns.size() && turns[k] <= kLastDay; ++k) {
        if (!StatusOfCurrent(entries, turns[k], 0).Covered()) continue;
        const std::int32_t last =
            k + 1 < turns.size() ? std::min(calendar::AddDays(turns[k + 1], -1), kLastDay) : kLastDay;
        if (!spans.empty() && calendar::AddDays(spans.back().last, 1) == turns[k]) spans.back().last = last;
        else spans.push_back({turns[k], last});
    }
    return spans;
}

}  // namespace quillet::ledger
