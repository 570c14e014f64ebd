// tally.h - what statistics asks of the records it counts: one row per
// group (TallyRow) for a key, or a whole page of them at once, from a
// Selection that whoever holds the records makes for one selection.
//
// Counted where the records are. The local archive and the central one each
// make a Selection over the records of a filter (archive/statistics_source.h)
// and answer it with aggregates in their database engine (SQL's, or a
// function of the local archive's that counts as SQLite walks the records)
// over exactly the records their listings show for it: never a record, only
// the groups. What statistics builds on
// top (statistics.h) folds those groups further, so the same rules give the
// same figures whichever archive counted. This room never sees the filter
// itself.
#pragma once

#include "ledger/quality.h"
#include "ledger/calibration_status.h"
#include "statistics/readings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::statistics {

// What a tally groups the selected records by.
enum class TallyKey {
    All,         // one row: every selected record
    Day,         // the date key in the selection's date order (yyyymmdd; none: does not read)
    Hour,        // the hour of the time text (0-23; none: does not read)
    WeekdayHour, // the ISO weekday of the date key (1 Monday ... 7; none: no date) and the hour
    Instrument,  // the identifier
    Officer,     // the officer text
    Department,  // the department of the details; only records with one that is not empty
    Mode,        // 0, 1, or 2 for every other mode byte
    Reading,     // the alcohol text as stored
};

// The tests with QA problems (ledger/quality.h): how many have any, and how
// many have each reason (a test with two reasons counts under both).
// `counted` is false from a source that does not work QA statuses out (the
// central archive): its figures are then not zeros but unknown.
struct QaCounts {
    bool counted = false;
    std::int64_t problems = 0;
    std::array<std::int64_t, ledger::kQaReasonCount> reasons{};

    // One test's reasons.
    void AddTest(ledger::QaReasons qa) {
        counted = true;
        if (qa == 0) return;
        ++problems;
        for (int r = 0; r < ledger::kQaReasonCount; ++r)
            if (qa & (ledger::QaReasons{1} << r)) ++reasons[static_cast<std::size_t>(r)];
    }
    void Add(const QaCounts& other) {
        counted = counted || other.counted;
        problems += other.problems;
        for (std::size_t r = 0; r < reasons.size(); ++r) reasons[r] += other.reasons[r];
    }
    void Subtract(const QaCounts& other) {
        problems -= other.problems;
        for (std::size_t r = 0; r < reasons.size(); ++r) reasons[r] -= other.reasons[r];
    }
    friend bool operator==(const QaCounts&, const QaCounts&) = default;
};

// For each threshold counted, the alcohol texts above it (found by a
// Reading tally first); `above` in each row follows this list.
using AboveTexts = std::vector<std::vector<std::u16string>>;

struct TallyRow {
    std::optional<std::int32_t> day;      // Day
    std::optional<std::int32_t> weekday;  // WeekdayHour
    std::optional<std::int32_t> hour;     // Hour, WeekdayHour
    std::u16string text;               // Instrument, Officer, Department, Reading
    int mode = 0;                      // Mode: 0, 1, 2 (any other byte)
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};  // tests with mode byte 0, 1, other
    std::array<std::int64_t, kMaxThresholds> above{};
    std::int64_t uncovered = 0;  // tests no valid calibration covered (statistics.h)
    QaCounts qa{};               // tests with QA problems (statistics.h)
};

// The tallies of a whole page, counted together (Selection::TallyPage):
// each as a Tally by its key gives it, in no particular order.
struct PageTallies {
    std::vector<TallyRow> readings;  // TallyKey::Reading; `above` not counted
    std::vector<TallyRow> all, days, instruments, officers;  // All, Day, Instrument, Officer
    std::vector<TallyRow> weekdayHours;  // WeekdayHour; only `tests` counted
    std::size_t parts = 1;  // how many parts the source counted them in
};

// What a selection says of one instrument it holds tests of
// (Selection::Instruments): the glance's last two figures (glance.h).
struct InstrumentFacts {
    std::u16string instrument;
    std::int64_t tests = 0;
    std::int64_t lowest = 0, highest = 0;  // the record numbers of its selected tests
    // The numbers from lowest to highest the archive holds no record of
    // (of any day: a number held with a date outside the selection is not
    // missing).
    std::int64_t missing = 0;
    ledger::CalibrationState calibration = ledger::CalibrationState::Unknown;  // on the day asked

    friend bool operator==(const InstrumentFacts&, const InstrumentFacts&) = default;
};

// How a count ended. A failure says why in a sentence for a person, as the
// source of the records put it (the archive and the reason); nothing throws.
struct CountStatus {
    bool failed = false;
    std::string message;  // UTF-8; empty when it did not fail

    bool Ok() const { return !failed; }
};

// The records of one selection, as the source that holds them tallies
// them. Counting leaves the selection as it is (its source's connection
// does the work); one thread at a time, and a count on another thread is
// stopped through the source (archive/statistics_source.h), not here.
class Selection {
public:
    virtual ~Selection() = default;
    // The groups of `key` over the selected records, in no particular
    // order, with `above` counted per list of `aboveTexts`.
    virtual CountStatus Tally(TallyKey key, const AboveTexts& aboveTexts, std::vector<TallyRow>& out) const = 0;
    // The tallies of PageTallies in one pass, `above` per threshold by
    // IsAbove. `counted` false, and nothing done, from a source that cannot:
    // its caller then asks for each with Tally.
    virtual CountStatus TallyPage(const std::vector<Threshold>& thresholds, PageTallies& out,
                                  bool& counted) const = 0;
    // Every instrument the selection holds tests of, by identifier, with its
    // calibration on `day` (`dueDays` as ledger::CalibrationStatusOn takes
    // them). `counted` false, and nothing done, from a source that cannot.
    virtual CountStatus Instruments(std::int32_t day, int dueDays, std::vector<InstrumentFacts>& out,
                                    bool& counted) const {
        (void)day;
        (void)dueDays;
        out.clear();
        counted = false;
        return {};
    }
};

}  // namespace quillet::statistics
