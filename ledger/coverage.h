// coverage.h - every instrument's ledger at one moment, for answering many
// records: which certificate covers a test, and on which days an instrument's
// tests are covered at all. What a listing, an export, a filter and the
// statistics ask per record.
#pragma once

#include "ledger/calibration_status.h"
#include "ledger/ledger.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::ledger {

// Days from first to last, both included (yyyymmdd).
struct DaySpan {
    std::int32_t first = 0, last = 0;
    friend bool operator==(const DaySpan&, const DaySpan&) = default;
};

// Whether `day` (yyyymmdd) lies in one of `spans`, ascending spans that
// neither touch nor overlap as CoverageIndex::CoveredDays gives them: a
// binary search, for the listings and counts that test every record.
bool DayInSpans(std::span<const DaySpan> spans, std::int64_t day);

class CoverageIndex {
public:
    // Takes a current entry (CurrentEntries: the archives' Coverage() add
    // no superseded one). It keeps what a calibration status, the custody
    // and the register rest on: calibrations, out of and back in service,
    // custody and register entries; the others (accuracy checks, service,
    // repairs, standards, operators' entries) are passed over, so that a
    // full ledger costs a listing's Calibration column no more than a few
    // certificates do.
    void Add(const LedgerEntry& entry) {
        if (Kept(entry)) m_entries[entry.instrument].push_back(entry);
    }
    static bool Kept(const LedgerEntry& entry) {
        switch (entry.kind) {
            case LedgerKind::Calibration:
            case LedgerKind::Custody:
            case LedgerKind::Register: return true;
            case LedgerKind::Check:
                return entry.check == CheckKind::OutOfService || entry.check == CheckKind::BackInService;
            case LedgerKind::Standard:
            case LedgerKind::Operator: return false;
        }
        return false;
    }
    bool Empty() const { return m_entries.empty(); }
    // The certificate covering a test of `instrument` on `day`; empty when
    // the test is not covered or its day is unknown.
    std::u16string Certificate(const std::u16string& instrument, std::optional<std::int32_t> day) const;
    CalibrationStatus StatusOn(const std::u16string& instrument, std::int32_t day, int dueDays) const;
    std::span<const LedgerEntry> EntriesOf(const std::u16string& instrument) const;
    // The instruments that have entries, ordered by identifier.
    std::vector<std::u16string> Instruments() const;
    // The days on which a test of `instrument` is covered (Certificate gives
    // a certificate), as ascending spans that neither touch nor overlap; the
    // last one may end at the calendar's last day (99991231). What a
    // listing's "not covered" filter turns into one condition on the
    // records' date keys.
    std::vector<DaySpan> CoveredDays(const std::u16string& instrument) const;

private:
    std::map<std::u16string, std::vector<LedgerEntry>> m_entries;
};

}  // namespace quillet::ledger
