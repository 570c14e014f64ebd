// statistics.h - counts over the archived tests: how many per month, week or
// day, per instrument, officer, department or test mode, per hour and
// weekday; the readings; and how many lie above a person's thresholds. This
// header is the room's manual and holds the counts themselves.
//
// Counted where the records are: a Selection (tally.h), made by the archive
// that holds the records for one filter (archive/statistics_source.h),
// answers each tally inside its database engine (aggregates as the engine
// walks the records), one row per group, never a record.
// What is done here only folds those rows further (days into months, ISO
// weeks and weekdays; the largest groups and "others"; groups.h), so the
// same rules give the same figures whichever archive counted.
//
// Not covered: every group also counts its tests no valid calibration
// covered - exactly the records a listing's "not covered" filter shows
// (archive/listing.h, RecordFilter::notCovered): the test's day, read in the
// selection's date order, is none of its instrument's covered days in the
// ledger of the archive counted (ledger/coverage.h; the central archive: the
// ledgers its desks pushed), or its day does not read. An archive with no
// ledger entries covers nothing: every test counts as not covered there.
//
// Where things are in statistics/ (plain counting; nothing here reads a file
// or knows the archives' filters):
//   statistics.h, statistics.cpp   the counts of a selection and the Statistics window's page
//   tally.h                        what a selection answers: tally keys and rows, the page's tallies
//   groups.h/.cpp                  what a group is; rows folded into groups, periods, readings, hours
//   readings.h/.cpp                readings as numbers, thresholds
//   glance.h/.cpp                  the glance: a period's figures beside the period before's
//   chart_rules.h/.cpp             how the charts are drawn anywhere: colours, count steps, labels
// The local archive's statements are archive/statistics_sqlite.cpp (and the
// one-pass page, archive/page_tally.cpp); the central archive's,
// central/central_statistics.cpp.
//
// Errors are values (CountStatus: the selection's failure, which stops the
// count); nothing throws.
#pragma once

#include "device/record.h"
#include "statistics/groups.h"
#include "statistics/readings.h"
#include "statistics/tally.h"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace quillet::statistics {

// The selected tests, one row per group, ordered by group (the mode groups
// by their byte; the empty group first otherwise). `modes` names the mode
// groups. Every group that has tests appears; none that has none.
CountStatus CountByGroup(const Selection& selection, Grouping grouping, const std::vector<Threshold>& thresholds,
                         const TestModeTexts& modes, std::vector<GroupCounts>& out);

// Tests per period: per day, week or month as PeriodFor chooses for the
// span from the selection's first to its last readable day (`chosen` says
// which), otherwise as CountByGroup; the tests whose date does not read are
// the group with an empty name, first.
CountStatus CountByPeriod(const Selection& selection, const std::vector<Threshold>& thresholds,
                          const TestModeTexts& modes, Grouping& chosen, std::vector<GroupCounts>& out);

// Every test of the selection in one row (group empty).
CountStatus CountAll(const Selection& selection, const std::vector<Threshold>& thresholds, GroupCounts& out);

// The readings of the selection per unit (ReadingCounts).
CountStatus CountReadings(const Selection& selection, ReadingCounts& out);

// The selection's tests per weekday and hour.
CountStatus CountHourByWeekday(const Selection& selection, HourByWeekday& out);

// Everything the Statistics window shows of one selection.
struct StatisticsPage {
    enum Part { Readings, All, Period, Instruments, Officers, Departments, Hours, PartCount };

    ReadingCounts readings;
    GroupCounts all;
    Grouping period = Grouping::Month;
    std::vector<GroupCounts> periods;
    std::vector<GroupCounts> instruments, officers, departments;  // every group
    HourByWeekday hours;
    std::vector<Threshold> thresholds;  // those the page is counted with
    std::array<bool, PartCount> ready{};
    std::array<double, PartCount> ms{};  // how long each part took to count
};

// Counts the parts of `page` in the order of Part, calling `done(part)`
// after each (return false to stop there). A selection that can
// (Selection::TallyPage: the local archive) counts every part but the
// departments in one pass with the readings, and the later parts are only
// folded from it. Otherwise the readings come first: their distinct texts
// give the texts above each threshold, which every other part then counts
// without reading the readings again.
CountStatus CountPage(const Selection& selection, const std::vector<Threshold>& thresholds,
                      const TestModeTexts& modes, StatisticsPage& page, const std::function<bool(int part)>& done);

}  // namespace quillet::statistics
