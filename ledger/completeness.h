// completeness.h - how complete the records of one instrument are (numbers
// missing, held twice, out of order, dated after their download), and the
// row of the instruments' overview that puts it beside the ledger's status.
#pragma once

#include "ledger/calibration_status.h"
#include "ledger/quality.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::ledger {

struct NumberRange {
    std::int64_t first = 0, last = 0;  // inclusive; equal for a single number
    friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// How complete the records of one instrument are. Days are read in the
// date order asked for; a record whose date does not read takes no part in
// the day checks.
struct Completeness {
    std::u16string instrument;
    std::int64_t records = 0;           // records held (each frame once)
    std::int64_t numbers = 0;           // distinct record numbers held
    std::optional<std::int64_t> lowest, highest;
    std::int64_t missingCount = 0;      // numbers between lowest and highest not held
    std::vector<NumberRange> missing;   // those numbers as ranges, ascending
    // Numbers held with two or more different frames (a memory cleared and
    // filled again), ascending.
    std::vector<std::int64_t> twoFrames;
    // Numbers whose day is earlier than the day of the next lower number
    // held (a higher number with an earlier date), ascending.
    std::vector<std::int64_t> outOfOrder;
    // Numbers whose day is after the day the download that brought them was
    // archived (UTC, with a day's grace for time zones ahead of it).
    std::vector<std::int64_t> afterDownload;
    std::optional<std::int32_t> firstDay, lastDay;  // the earliest and latest test day
    std::string lastDownload;           // UTC, ISO 8601: the latest archiving of its records
};

// Completeness counted from an instrument's records as they come, in number
// order (then in archive order): one Add per record.
class CompletenessCount {
public:
    // Counts into `out`, which keeps what it holds beside the counts (the instrument).
    explicit CompletenessCount(Completeness& out) : m_out(out) {}
    // A record: its number, its test day (none: its date does not read) and
    // when it was archived (UTC, ISO 8601).
    void Add(std::int64_t number, std::optional<std::int32_t> day, std::string_view archivedAt);

private:
    Completeness& m_out;
    std::optional<std::int64_t> m_previousNumber;
    std::optional<std::int32_t> m_previousDay;  // the day of the last lower number that had one
    std::optional<std::int32_t> m_numberDay;    // the day of the number being read
    std::int64_t m_sameNumber = 0;              // further records of that number so far
};

// One row of the instruments' overview.
struct InstrumentOverviewRow {
    std::u16string instrument;
    std::int64_t records = 0;
    std::optional<std::int64_t> lowest, highest;
    std::int64_t missingCount = 0;
    // Those numbers as ranges, ascending, where the archive keeps its runs
    // of numbers (empty with a count where it does not: an old file read
    // as it is).
    std::vector<NumberRange> missing;
    std::optional<std::int32_t> firstDay, lastDay;
    std::string lastDownload;           // UTC, ISO 8601
    CalibrationStatus calibration;      // on the day asked
    std::u16string custody;             // the holder on the day asked; empty when none
    // The instrument register in force on the day asked (empty when none).
    std::u16string model, serial, firmware, location;
    std::optional<std::int32_t> inServiceSince;
    QaOutlook qa;                       // its QA reasons on the day asked and when they change next
};

}  // namespace quillet::ledger
