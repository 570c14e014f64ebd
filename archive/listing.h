// listing.h - how records are listed: which ones (RecordFilter), in what
// order (SortKey), a page at a time (ListQuery), and the instruments.
//
// Archive::ForEach, ForEachText, List, Count, RecordById, RecordsAfter,
// LastId and Instruments (archive.h) answer these: listing.cpp holds them
// and the rows as read, listing_sql.cpp builds the statements, and
// listing_pages.cpp finds a page's ids (listing_impl.h is what the three
// share). How a query becomes SQL, in short:
//   - Filters become WHERE terms on the record's own columns, every value
//     bound; the same terms serve a count, a page and a whole listing. A
//     search is one such term (search.h says how it matches). "This record
//     too" (alsoId) joins them all into one term, OR that record's id.
//   - "Not covered" is, for a listing, a count or a page read from the
//     listing's whole order, the ranges of days each instrument was not
//     covered, read from the (instrument, day) indexes, so that a sorted
//     listing sorts those records alone; a page near the top of an order
//     that is walked rather than sorted (id, instrument, a details column)
//     tests each record it walks instead, and stops at its last row.
//   - "QA problems" is a test of each record by the SQL function quillet_qa
//     (quality_lookup.h) over its instrument, day and officer, all of them
//     columns of the index of the listed columns, so that the test reads
//     no record row.
//   - Every sort ends with the id, so the order is total and pages neither
//     overlap nor skip rows while nothing is added. From schema version 3
//     the listed columns share one index, so a sort by any of them walks
//     that index instead of sorting the records; a filter that narrows by an
//     index (instrument, date) makes SQLite sort what it found instead.
//   - A page (limit > 0) reads its ids first, from the indexes alone, then
//     its rows by id. A page sorted by a detail reads the records without
//     that detail and those with it as two walks, each in its own index.
//   - Pages far down a listing (offset 2,000 or more) come from the
//     listing's whole order, read once (8 bytes a record) and kept in the
//     connection while no record is added and no details change: scrolling
//     on costs a lookup per row instead of a sort per page.
//   - Instruments() reads each instrument's count and first and last
//     archived-at times; while archived-at times follow archive order (the
//     writer keeps a mark), those are the times of its lowest and highest
//     id, which the indexes give without reading the records.
#pragma once

#include "archive/archived_record.h"
#include "calendar/calendar.h"
#include "ledger/coverage.h"
#include "ledger/quality.h"
#include "statistics/readings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet::archive {

// The columns a listing may be sorted by. Every sort ends with id as the last
// key, so the order is total and paging is stable.
enum class SortKey {
    Standard,      // instrument, record number, archived at (quillet-cli's order)
    ArchiveOrder,  // id
    Instrument,
    RecordNumber,
    Date,          // by dateKey; records without one first
    Time,
    Mode,
    Alcohol,
    License,
    Officer,
    ArchivedAt,
    // The subject's details (records without details first).
    Name,
    Address,
    Place,
    Plate,
    Department,
};

// The test modes a filter picks by: the instrument's mode byte 0 (active),
// 1 (passive), or any other byte (a refusal).
enum class TestMode { Active, Passive, Refusal };

// The test mode of a mode byte.
constexpr TestMode TestModeOf(std::uint8_t modeByte) {
    return modeByte == 0 ? TestMode::Active : modeByte == 1 ? TestMode::Passive : TestMode::Refusal;
}

struct RecordFilter {
    std::vector<std::u16string> instruments;  // empty: every instrument
    std::optional<std::int32_t> fromDate;     // yyyymmdd, inclusive; set: records without a date are left out
    std::optional<std::int32_t> toDate;       // yyyymmdd, inclusive; likewise
    std::optional<TestMode> mode;             // none: any
    // How fromDate, toDate and SortKey::Date read the record's date.
    calendar::DateOrder dateOrder = calendar::DateOrder::DayMonth;
    // Case-blind (full Unicode case folding) substring of identifier,
    // record number ("%06d"), licence, officer, or the subject's name or
    // plate. Empty: any. See search.h.
    std::u16string search;
    std::u16string license;                   // exact licence; empty: any
    std::optional<std::int64_t> downloadId;   // records brought by this download
    std::optional<std::int64_t> afterId;      // only ids > afterId
    // This record too, whatever the terms above say: a record whose
    // details were just saved stays in the listing, at its place in the
    // order, though the change took it out of the search. None: no such
    // record.
    std::optional<std::int64_t> alsoId;
    // Only tests no valid calibration covered (ledger/coverage.h): the test's
    // day, read in dateOrder, is none of its instrument's covered days, or
    // does not read. Worked out from the ledger as the archive answers, never
    // stored per record.
    bool notCovered = false;
    // Only tests whose reading lies above this threshold (statistics/readings.h:
    // a number greater than it, in its unit when it names one) - the tests
    // the statistics count as above it. None: any reading.
    std::optional<statistics::Threshold> above;
    // The covered days notCovered leaves out, per instrument: filled by the
    // archive from its ledger as it answers (callers leave it empty).
    std::vector<std::pair<std::u16string, std::vector<ledger::DaySpan>>> coveredDays;
    // Only tests whose QA status (ledger/quality.h) has one of these reasons
    // (ledger::kEveryQaReason: any problem at all); none: whatever their
    // status. Worked out from the ledger as the archive answers, never
    // stored per record.
    std::optional<ledger::QaReasons> qaProblems;
    // How a QA status is worked out: the check interval ([Quality] of
    // quillet.ini), for this term and for each listed record's status.
    ledger::QualitySettings quality;
};

struct ListQuery {
    RecordFilter filter;
    SortKey sort = SortKey::Standard;
    bool descending = false;
    std::size_t offset = 0;  // rows skipped (OFFSET paging)
    std::size_t limit = 0;   // at most this many rows; 0: all
};

// One instrument and how much the archive holds of it.
struct InstrumentSummary {
    std::u16string identifier;
    std::int64_t records = 0;
    std::string firstArchivedAt;  // UTC, ISO 8601
    std::string lastArchivedAt;
};

}  // namespace quillet::archive
