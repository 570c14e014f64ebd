// statistics.h - counts over the archived tests: how many per month, week or
// day, per instrument, officer, department or test mode, per hour and
// weekday; the readings; and how many lie above a person's thresholds.
//
// Counted where the records are. A source (the local archive, or the central
// one) answers a TallyQuery with SQL aggregates over the records its filter
// matches - the same filter, and so the same records, as its listings - and
// returns one TallyRow per group: never a record. What is built here on top
// only folds those groups further (days into months, ISO weeks and
// weekdays; the largest groups and "others"), so the same rules give the
// same figures whichever source counted.
//
// What a group is (GroupingName says how each is written):
//   month  YYYY-MM        week  YYYY-Www (ISO 8601: Monday first, week 1
//   day    YYYY-MM-DD            holds the year's first Thursday)
//     each from the record's date read in the filter's date order; a date
//     that does not read so goes to the group with an empty name.
//   hour   00 to 23 from the record's time "hh:mm"; weekday 1 (Monday) to 7
//     from its date; either not reading: the empty group.
//   instrument its identifier; officer the officer text; department the
//     department of the subject's details (none entered: the empty group).
//   mode   the mode byte: 0, 1 and every other value (the refusals) are
//     three groups, named with the mode texts of the language in force.
// No test is ever dropped: the groups add up to the tests the filter matches.
//
// Readings. The instrument writes its alcohol reading as text. A reading
// reads as a number when, after leading blanks, it is digits with at most
// one decimal point or comma (at least one digit), then optional blanks and
// a unit: the rest of the text, which must not begin with a digit, point or
// comma ("0.25 mg/L", "0,25mg/l", "12"; not "-0.01", "n/a", "1.2.3"). The
// unit is kept as written (trimmed) and readings with different units are
// never counted together.
//
// Thresholds: up to kMaxThresholds, each a number with an optional unit
// ("0.25 mg/L"). A test is above a threshold when its reading reads as a
// number greater than the threshold's and, when the threshold has a unit,
// its unit is that unit (letters in any ASCII case). A reading that is not
// a number is above none.
//
// Not covered: every group also counts its tests no valid calibration
// covered - exactly the records a listing's "not covered" filter shows
// (RecordFilter::notCovered): the test's day, read in the filter's date
// order, is none of its instrument's covered days in the ledger of the
// archive counted (CoverageIndex::CoveredDays; the central archive: the
// ledgers its desks pushed), or its day does not read. An archive with no
// ledger entries covers nothing: every test counts as not covered there.
//
// Errors are values (ArchiveStatus); nothing throws. A source is one
// connection with one owner, but Interrupt() may be called from any thread
// to stop the query running on it.
#pragma once

#include "archive/archive.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

inline constexpr std::size_t kMaxThresholds = 3;

// ---------------------------------------------------------------------------
// Readings and thresholds

struct Reading {
    double value = 0;
    std::u16string unit;  // as written, blanks around it dropped; may be empty
};

// The reading `text` as a number and its unit; none when it does not read
// as a number (see the top of this file).
std::optional<Reading> ReadReading(std::u16string_view text);

struct Threshold {
    double value = 0;
    std::u16string unit;  // empty: compared with readings of any unit
    std::u16string text;  // as a person writes it: "0.25 mg/L"

    friend bool operator==(const Threshold&, const Threshold&) = default;
};

// A threshold as a person writes it (the same form as a reading); none when
// it is not one.
std::optional<Threshold> ParseThreshold(std::u16string_view text);

// Whether `reading` lies above `threshold` (see the top of this file).
bool IsAbove(const Reading& reading, const Threshold& threshold);

// ---------------------------------------------------------------------------
// What a source counts

// What a TallyQuery groups the matched records by.
enum class TallyKey {
    All,         // one row: every matched record
    Day,         // the date key in the filter's date order (yyyymmdd; none: does not read)
    Hour,        // the hour of the time text (0-23; none: does not read)
    WeekdayHour, // the ISO weekday of the date key (1 Monday ... 7; none: no date) and the hour
    Instrument,  // the identifier
    Officer,     // the officer text
    Department,  // the department of the details; only records with one that is not empty
    Mode,        // 0, 1, or 2 for every other mode byte
    Reading,     // the alcohol text as stored
};

struct TallyQuery {
    RecordFilter filter;
    std::u16string station;  // the central archive only: records this station pushed; empty: all
    TallyKey key = TallyKey::All;
    // For each threshold counted, the alcohol texts above it (found by a
    // Reading tally first); `above` in each row follows this list.
    std::vector<std::vector<std::u16string>> aboveTexts;
};

struct TallyRow {
    std::optional<std::int32_t> day;      // Day
    std::optional<std::int32_t> weekday;  // WeekdayHour
    std::optional<std::int32_t> hour;     // Hour, WeekdayHour
    std::u16string text;               // Instrument, Officer, Department, Reading
    int mode = 0;                      // Mode: 0, 1, 2 (any other byte)
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};  // tests with mode byte 0, 1, other
    std::array<std::int64_t, kMaxThresholds> above{};
    std::int64_t uncovered = 0;  // tests no valid calibration covered (the top of this file)
};

// The tallies of a whole page, counted together (TallySource::TallyPage):
// each as a Tally by its key gives it, in no particular order.
struct PageTallies {
    std::vector<TallyRow> readings;  // TallyKey::Reading; `above` not counted
    std::vector<TallyRow> all, days, instruments, officers;  // All, Day, Instrument, Officer
    std::vector<TallyRow> weekdayHours;  // WeekdayHour; only `tests` counted
    std::size_t parts = 1;  // how many parts they were counted in (PageTallySplit)
};

// When the local archive splits a page tally (Archive::TallyPage) into
// parts counted side by side, each on a read connection and a thread of its
// own: when the records it walks - those of the instruments the filter
// names, or of all, as the archive keeps their counts - number more than
// `above`, into ranges of instruments of about equal records, at most
// `parts` of them (0: one per processor the machine has). A filter with a
// search, licence, download or record id is never split: it finds its
// records through other indexes than the instruments'. Each part reads the
// archive as it is when that part begins, so records added while counting
// may be in one instrument's counts and not yet in another's; never twice.
struct PageTallySplit {
    std::int64_t above = 100000;
    unsigned parts = 0;
};

// Where the counting happens: the local archive or the central one.
class TallySource {
public:
    virtual ~TallySource() = default;
    // The groups of `query`, in no particular order.
    virtual ArchiveStatus Tally(const TallyQuery& query, std::vector<TallyRow>& out) = 0;
    // The tallies of PageTallies over `query`'s records in one pass, `above`
    // per threshold by IsAbove (query.key and query.aboveTexts unused).
    // `counted` false, and nothing done, from a source that cannot: its
    // caller then asks for each with Tally.
    virtual ArchiveStatus TallyPage(const TallyQuery&, const std::vector<Threshold>&, PageTallies&, bool& counted) {
        counted = false;
        return {};
    }
    // Stops the Tally running on another thread (it then fails); safe from
    // any thread while the source lives.
    virtual void Interrupt() = 0;
};

// Makes a new source (one per thread); null with the reason in `status`.
using TallySourceFactory = std::function<std::unique_ptr<TallySource>(ArchiveStatus& status)>;

// The local archive `file`, opened read-only; its page tallies split as
// `split` says.
std::unique_ptr<TallySource> OpenLocalTallySource(const std::filesystem::path& file, ArchiveStatus& status,
                                                  PageTallySplit split = {});
TallySourceFactory LocalTallySourceFactory(std::filesystem::path file, PageTallySplit split = {});

// ---------------------------------------------------------------------------
// Statistics built from the counts

enum class Grouping { Month, Week, Day, Instrument, Officer, Department, Mode, Hour, Weekday };

// "month", "week", ... as the command line names them; and back.
std::string_view GroupingWord(Grouping grouping);
std::optional<Grouping> GroupingFromWord(std::string_view word);

// A count per group, with the tests of each mode and above each threshold.
struct GroupCounts {
    std::u16string group;  // as the top of this file says; empty: did not read
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};  // mode byte 0, 1, other (refusals)
    std::vector<std::int64_t> above;      // one per threshold asked for
    std::int64_t uncovered = 0;           // tests no valid calibration covered

    friend bool operator==(const GroupCounts&, const GroupCounts&) = default;
};

struct StatisticsFilter {
    RecordFilter records;
    std::u16string station;  // the central archive only
};

// The tests `filter` matches, one row per group, ordered by group (the mode
// groups by their byte; the empty group first otherwise). `modes` names the
// mode groups. Every group that has tests appears; none that has none.
ArchiveStatus CountByGroup(TallySource& source, const StatisticsFilter& filter, Grouping grouping,
                           const std::vector<Threshold>& thresholds, const TestModeTexts& modes,
                           std::vector<GroupCounts>& out);

// Tests per period: per day, week or month as PeriodFor chooses for the
// span from the selection's first to its last readable day (`chosen` says
// which), otherwise as CountByGroup; the tests whose date does not read are
// the group with an empty name, first.
ArchiveStatus CountByPeriod(TallySource& source, const StatisticsFilter& filter,
                            const std::vector<Threshold>& thresholds, const TestModeTexts& modes, Grouping& chosen,
                            std::vector<GroupCounts>& out);

// Every test of the selection in one row (group empty).
ArchiveStatus CountAll(TallySource& source, const StatisticsFilter& filter,
                       const std::vector<Threshold>& thresholds, GroupCounts& out);

// The `top` groups with the most tests (ties by name), in that order, then
// one row "others" (named `othersName`) with the rest when there is any.
std::vector<GroupCounts> LargestGroups(std::vector<GroupCounts> rows, std::size_t top, std::u16string othersName);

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
ArchiveStatus CountReadings(TallySource& source, const StatisticsFilter& filter, ReadingCounts& out);

// Tests per weekday (0: Monday ... 6: Sunday) and hour; those whose date or
// time does not read are counted apart.
struct HourByWeekday {
    std::array<std::array<std::int64_t, 24>, 7> tests{};
    std::int64_t unread = 0;
};
ArchiveStatus CountHourByWeekday(TallySource& source, const StatisticsFilter& filter, HourByWeekday& out);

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
// after each (return false to stop there). A source that can
// (TallySource::TallyPage: the local archive) counts every part but the
// departments in one pass with the readings, and the later parts are only
// folded from it. Otherwise the readings come first: their distinct texts
// give the texts above each threshold, which every other part then counts
// without reading the readings again.
ArchiveStatus CountPage(TallySource& source, const StatisticsFilter& filter, const std::vector<Threshold>& thresholds,
                        const TestModeTexts& modes, StatisticsPage& page, const std::function<bool(int part)>& done);

// The grouping that suits the selection's dates: day up to 62 days, week up
// to 40 weeks (280 days), month beyond; `firstDay` and `lastDay` are
// yyyymmdd.
Grouping PeriodFor(std::int32_t firstDay, std::int32_t lastDay);

}  // namespace quillet::archive
