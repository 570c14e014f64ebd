// groups.h - what a group of tests is, and how the rows of a tally fold into
// groups, periods, the readings per unit and the hours of each weekday.
//
// What a group is, and how it is named:
//   month  YYYY-MM        week  YYYY-Www (ISO 8601: Monday first, week 1
//   day    YYYY-MM-DD            holds the year's first Thursday)
//     each from the record's date read in the selection's date order; a date
//     that does not read so goes to the group with an empty name.
//   hour   00 to 23 from the record's time "hh:mm"; weekday 1 (Monday) to 7
//     from its date; either not reading: the empty group.
//   instrument its identifier; officer the officer text; department the
//     department of the subject's details (none entered: the empty group).
//   mode   the mode byte: 0, 1 and every other value (the refusals) are
//     three groups, named with the mode texts of the language in force.
// No test is ever dropped: the groups add up to the tests selected.
#pragma once

#include "device/record.h"
#include "statistics/readings.h"
#include "statistics/tally.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::statistics {

enum class Grouping { Month, Week, Day, Instrument, Officer, Department, Mode, Hour, Weekday };

// "month", "week", ... as the command line names them; and back.
std::string_view GroupingWord(Grouping grouping);
std::optional<Grouping> GroupingFromWord(std::string_view word);

// The tally a grouping folds (Month, Week, Day and Weekday: the days).
TallyKey KeyFor(Grouping grouping);

// A count per group, with the tests of each mode and above each threshold.
struct GroupCounts {
    std::u16string group;  // as the top of this file says; empty: did not read
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};  // mode byte 0, 1, other (refusals)
    std::vector<std::int64_t> above;      // one per threshold asked for
    std::int64_t uncovered = 0;           // tests no valid calibration covered
    QaCounts qa{};                        // tests with QA problems, and with each reason

    friend bool operator==(const GroupCounts&, const GroupCounts&) = default;
};

// The readings of the selection: how many of each value, per unit, and how
// many did not read as a number.
struct ReadingCounts {
    // Units that differ only in the case of ASCII letters are one unit,
    // named as most of its tests write it.
    struct Unit {
        std::u16string unit;                                // "" when written without one
        std::vector<std::pair<double, std::int64_t>> values;  // ascending by value
        std::int64_t tests = 0;
    };
    std::vector<Unit> units;  // the unit with the most tests first (ties by unit)
    std::int64_t notNumbers = 0;
};

// Tests per weekday (0: Monday ... 6: Sunday) and hour; those whose date or
// time does not read are counted apart.
struct HourByWeekday {
    std::array<std::array<std::int64_t, 24>, 7> tests{};
    std::int64_t unread = 0;
};

// --- folding a tally's rows ------------------------------------------------
// `thresholds` is how many thresholds the rows were counted with.

// The groups of `rows` (a tally by KeyFor(grouping)) under their names,
// summed, one per group that has tests, ordered by group (the mode groups
// by their byte; the empty group first otherwise).
std::vector<GroupCounts> GroupsOf(Grouping grouping, const std::vector<TallyRow>& rows, const TestModeTexts& modes,
                                  std::size_t thresholds);
// The departments (a Department tally, which holds only the records with
// one) with the rest of `all` (an All tally of the same records) as the
// empty group.
std::vector<GroupCounts> DepartmentsOf(const std::vector<TallyRow>& departments, const std::vector<TallyRow>& all,
                                       std::size_t thresholds);
// The periods of a Day tally: per day, week or month as PeriodFor chooses
// for the span of its readable days (`chosen` says which).
std::vector<GroupCounts> PeriodsOf(const std::vector<TallyRow>& days, const TestModeTexts& modes,
                                   std::size_t thresholds, Grouping& chosen);
// Every row of an All tally in one (group empty).
GroupCounts AllOf(const std::vector<TallyRow>& rows, std::size_t thresholds);
// A WeekdayHour tally as the grid of tests.
HourByWeekday HoursOf(const std::vector<TallyRow>& rows);
// A Reading tally per unit.
ReadingCounts ReadingsOf(const std::vector<TallyRow>& rows);
// The alcohol texts above each threshold among the distinct readings of a
// Reading tally: what every other tally then counts above them with.
AboveTexts AboveTextsOf(const std::vector<TallyRow>& readings, const std::vector<Threshold>& thresholds);

// The `top` groups with the most tests (ties by name), in that order, then
// one row "others" (named `othersName`) with the rest when there is any.
std::vector<GroupCounts> LargestGroups(std::vector<GroupCounts> rows, std::size_t top, std::u16string othersName);

// The grouping that suits the selection's dates: day up to 62 days, week up
// to 40 weeks (280 days), month beyond; `firstDay` and `lastDay` are
// yyyymmdd.
Grouping PeriodFor(std::int32_t firstDay, std::int32_t lastDay);

}  // namespace quillet::statistics
