#include "archive/statistics.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>

namespace quillet::archive {
namespace {

// ASCII digits only, since ReadReading narrows them to char for from_chars.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameUnit(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return AsciiLower(x) == AsciiLower(y); });
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The zero padding makes names sort as text in the order of their numbers: Digits(7, 2) gives
// "07", which comes before "10". A number longer than `width` is not cut.
std::u16string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return Ascii(text);
}

// Sums one row into a group. `above` always ends up with `thresholds` entries, while the row is
// read no further than kMaxThresholds.
void Add(GroupCounts& into, const TallyRow& row, std::size_t thresholds) {
    into.tests += row.tests;
    for (std::size_t m = 0; m < 3; ++m) into.modes[m] += row.modes[m];
    into.above.resize(thresholds);
    for (std::size_t t = 0; t < thresholds && t < kMaxThresholds; ++t) into.above[t] += row.above[t];
    into.uncovered += row.uncovered;
}

using AboveLists = std::vector<std::vector<std::u16string>>;

// The alcohol texts above each threshold among the distinct readings of a
// Reading tally.
AboveLists AboveTextsOf(const std::vector<TallyRow>& readings, const std::vector<Threshold>& thresholds) {
    // One list for each threshold, in the same order, so that index t means the same threshold
    // here and in TallyRow::above.
    AboveLists out(std::min(thresholds.size(), kMaxThresholds));
    for (const TallyRow& row : readings) {
        const std::optional<Reading> reading = ReadReading(row.text);
        // A text that is not a number is above no threshold, so it enters no list.
        if (!reading) continue;
        for (std::size_t t = 0; t < out.size(); ++t)
            if (IsAbove(*reading, thresholds[t])) out[t].push_back(row.text);
    }
    return out;
}

ArchiveStatus Run(TallySource& source, const StatisticsFilter& filter, TallyKey key, AboveLists aboveTexts,
                  std::vector<TallyRow>& rows);

// The texts above each threshold in the selection (none asked: no tally).
ArchiveStatus AboveTexts(TallySource& source, const StatisticsFilter& filter, const std::vector<Threshold>& thresholds,
                         AboveLists& out) {
    out.clear();
    if (thresholds.empty()) return {};
    std::vector<TallyRow> rows;
    // This tally itself goes without lists, since it is what they are made from.
    if (ArchiveStatus s = Run(source, filter, TallyKey::Reading, {}, rows); !s.Ok()) return s;
    out = AboveTextsOf(rows, thresholds);
    return {};
}

// Every call of TallySource::Tally goes through here, so a new field of the filter has to be
// passed on here, and in CountPage, which fills its own query for TallyPage.
ArchiveStatus Run(TallySource& source, const StatisticsFilter& filter, TallyKey key, AboveLists aboveTexts,
                  std::vector<TallyRow>& rows) {
    TallyQuery q;
    q.filter = filter.records;
    q.station = filter.station;
    q.key = key;
    q.aboveTexts = std::move(aboveTexts);
    return source.Tally(q, rows);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readings and thresholds

std::optional<Reading> ReadReading(std::u16string_view text) {
    // The form is a number and then an optional unit, with blanks allowed around both: "0,50 mg/L"
    // gives 0.5 and "mg/L". Point and comma are both decimal marks, so "1,000" reads as 1. A sign
    // is not accepted: "-0.1" stops at its first character and gives nullopt.
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::string number;
    bool separator = false, digits = false;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at];
        if (IsDigit(c)) {
            number.push_back(static_cast<char>(c));
            digits = true;
        } else if ((c == u'.' || c == u',') && !separator) {
            // A comma is stored as a point, the only decimal mark from_chars knows. A second mark
            // ends the number and is then refused as the start of a unit.
            number.push_back('.');
            separator = true;
        } else {
            break;
        }
    }
    // Catches empty text, a unit alone and a lone "." that has a separator but no digit.
    if (!digits) return std::nullopt;
    std::size_t unitStart = at;
    while (unitStart < text.size() && IsBlank(text[unitStart])) ++unitStart;
    if (unitStart < text.size() && (IsDigit(text[unitStart]) || text[unitStart] == u'.' || text[unitStart] == u','))
        return std::nullopt;  // "1.2.3", "1 2"
    std::size_t unitEnd = text.size();
    while (unitEnd > unitStart && IsBlank(text[unitEnd - 1])) --unitEnd;
    Reading r;
    // from_chars: the same in every locale (strtod would want a comma in some).
    std::from_chars(number.data(), number.data() + number.size(), r.value);
    // Only the outer blanks are gone; blanks inside the unit stay and count when units are
    // compared.
    r.unit = std::u16string(text.substr(unitStart, unitEnd - unitStart));
    return r;
}

// A threshold is written like a reading, so both follow the same rules for commas and units. Its
// text is kept as given, less the outer blanks.
std::optional<Threshold> ParseThreshold(std::u16string_view text) {
    const std::optional<Reading> r = ReadReading(text);
    if (!r) return std::nullopt;
    Threshold t;
    t.value = r->value;
    t.unit = r->unit;
    std::size_t from = 0, to = text.size();
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    t.text = std::u16string(text.substr(from, to - from));
    return t;
}

// Strictly above: a reading of 0.5 is not above a threshold of 0.5. A threshold without a unit
// applies to readings in any unit; otherwise the units must match apart from ASCII case, and
// nothing is converted between units.
bool IsAbove(const Reading& reading, const Threshold& threshold) {
    if (!threshold.unit.empty() && !SameUnit(reading.unit, threshold.unit)) return false;
    return reading.value > threshold.value;
}

// ---------------------------------------------------------------------------
// Periods

Grouping PeriodFor(std::int32_t firstDay, std::int32_t lastDay) {
    const std::int64_t span = calendar::DaysBetween(firstDay, lastDay) + 1;
    if (span <= 62) return Grouping::Day;
    if (span <= 280) return Grouping::Week;
    return Grouping::Month;
}

// ---------------------------------------------------------------------------
// Groupings

namespace {
// Read in both directions, by GroupingWord and GroupingFromWord, so each grouping and each word
// may stand here only once.
constexpr std::pair<Grouping, std::string_view> kGroupingWords[] = {
    {Grouping::Month, "month"},           {Grouping::Week, "week"},       {Grouping::Day, "day"},
    {Grouping::Instrument, "instrument"}, {Grouping::Officer, "officer"}, {Grouping::Department, "department"},
    {Grouping::Mode, "mode"},             {Grouping::Hour, "hour"},       {Grouping::Weekday, "weekday"},
};

// Month, week, day and weekday share the day tally; Fold then merges its rows, so the source needs
// no calendar rules for them.
TallyKey KeyFor(Grouping g) {
    switch (g) {
        case Grouping::Month:
        case Grouping::Week:
        case Grouping::Day:
        case Grouping::Weekday: return TallyKey::Day;
        case Grouping::Hour: return TallyKey::Hour;
        case Grouping::Instrument: return TallyKey::Instrument;
        case Grouping::Officer: return TallyKey::Officer;
        case Grouping::Department: return TallyKey::Department;
        case Grouping::Mode: return TallyKey::Mode;
    }
    // Reached only by a value outside the enumeration.
    return TallyKey::All;
}

// The group's name (see statistics.h) and its place in the order.
struct Named {
    std::u16string name;
    std::int64_t order = 0;  // sorts before the name: the mode byte; 0 otherwise
};

Named NameOf(Grouping g, const TallyRow& row, const TestModeTexts& modes) {
    auto day = [&](auto format) -> std::u16string {
        if (!row.day || !calendar::IsDay(*row.day)) return {};
        return format(*row.day);
    };
    switch (g) {
        case Grouping::Month:
            return {day([](std::int32_t d) { return Ascii(calendar::IsoDayText(d).substr(0, 7)); })};
        case Grouping::Week: return {day([](std::int32_t d) { return Ascii(calendar::IsoWeekName(d)); })};
        case Grouping::Day: return {day([](std::int32_t d) { return Ascii(calendar::IsoDayText(d)); })};
        case Grouping::Weekday: return {day([](std::int32_t d) { return Digits(calendar::IsoWeekday(d), 1); })};
        case Grouping::Hour:
            return {row.hour && *row.hour >= 0 && *row.hour <= 23 ? Digits(*row.hour, 2) : std::u16string()};
        case Grouping::Instrument:
        case Grouping::Officer:
        case Grouping::Department: return {row.text};
        case Grouping::Mode: {
            const int m = row.mode == 0 || row.mode == 1 ? row.mode : 2;
            return {m == 0 ? modes.mode0 : m == 1 ? modes.mode1 : modes.other, m};
        }
    }
    return {};
}

}  // namespace

std::string_view GroupingWord(Grouping grouping) {
    for (const auto& [g, word] : kGroupingWords)
        if (g == grouping) return word;
    return {};
}

// The match is exact, case included; nullopt leaves it to the caller to report an unknown word.
std::optional<Grouping> GroupingFromWord(std::string_view word) {
    for (const auto& [g, w] : kGroupingWords)
        if (w == word) return g;
    return std::nullopt;
}

namespace {

// The groups of `rows` (a tally by KeyFor(grouping)) under their names,
// summed and ordered (see CountByGroup).
std::map<std::pair<std::int64_t, std::u16string>, GroupCounts> Fold(Grouping grouping,
                                                                    const std::vector<TallyRow>& rows,
                                                                    const TestModeTexts& modes, std::size_t n) {
    // The map's key sets the order of the result: first `order`, then the name by code units, so
    // the empty name comes first among equals.
    std::map<std::pair<std::int64_t, std::u16string>, GroupCounts> groups;
    for (const TallyRow& row : rows) {
        const Named named = NameOf(grouping, row, modes);
        // Rows whose names agree meet here: the rows of 1 and 2 December 2026 both add to
        // "2026-12" when grouped by month.
        GroupCounts& g = groups[{named.order, named.name}];
        g.group = named.name;
        g.above.resize(n);
        Add(g, row, n);
    }
    return groups;
}

// Moves the counts out, so `groups` must not be used for its sums afterwards. Groups without tests
// are left out.
std::vector<GroupCounts> Listed(std::map<std::pair<std::int64_t, std::u16string>, GroupCounts>& groups) {
    std::vector<GroupCounts> out;
    for (auto& [key, g] : groups)
        if (g.tests > 0) out.push_back(std::move(g));
    return out;
}

}  // namespace

namespace {

// The groups of `grouping` over the records of `filter`; `all`, when given,
// the All tally of the same records with the same thresholds (departments
// need it, and count it themselves otherwise).
ArchiveStatus GroupsWith(TallySource& source, const StatisticsFilter& filter, Grouping grouping, std::size_t n,
                         const AboveLists& above, const TestModeTexts& modes, std::vector<GroupCounts>& out,
                         const std::vector<TallyRow>* allRows = nullptr) {
    out.clear();
    std::vector<TallyRow> rows;
    if (ArchiveStatus s = Run(source, filter, KeyFor(grouping), above, rows); !s.Ok()) return s;
    auto groups = Fold(grouping, rows, modes, n);
    if (grouping == Grouping::Department) {
        // The source counts the records with a department; the rest form the
        // empty group.
        TallyRow rest;
        // Declared outside the block below because `allRows` may point to it until the sums are
        // done.
        std::vector<TallyRow> counted;
        if (!allRows) {
            if (ArchiveStatus s = Run(source, filter, TallyKey::All, above, counted); !s.Ok()) return s;
            allRows = &counted;
        }
        // `rest` starts as the sum over all records; the departments are then taken off. With 10
        // tests in all and departments of 4 and 3, 3 are left for the empty group. Modes,
        // thresholds and uncovered tests follow the same way.
        for (const TallyRow& row : *allRows) {
            rest.tests += row.tests;
            for (std::size_t m = 0; m < 3; ++m) rest.modes[m] += row.modes[m];
            for (std::size_t t = 0; t < n; ++t) rest.above[t] += row.above[t];
            rest.uncovered += row.uncovered;
        }
        for (const auto& [key, g] : groups) {
            rest.tests -= g.tests;
            for (std::size_t m = 0; m < 3; ++m) rest.modes[m] -= g.modes[m];
            for (std::size_t t = 0; t < n; ++t) rest.above[t] -= g.above[t];
            rest.uncovered -= g.uncovered;
        }
        // When every test has a department this group is left with 0 tests, and Listed drops it.
        GroupCounts& empty = groups[{0, std::u16string()}];
        empty.above.resize(n);
        Add(empty, rest, n);
    }
    out = Listed(groups);
    return {};
}

// The periods of a Day tally, by the span of its days.
void PeriodsOf(const std::vector<TallyRow>& rows, std::size_t n, const TestModeTexts& modes, Grouping& chosen,
               std::vector<GroupCounts>& out) {
    std::optional<std::int32_t> first, last;
    for (const TallyRow& row : rows) {
        if (!row.day || !calendar::IsDay(*row.day)) continue;
        first = first ? std::min(*first, *row.day) : *row.day;
        last = last ? std::max(*last, *row.day) : *row.day;
    }
    chosen = first ? PeriodFor(*first, *last) : Grouping::Day;
    auto groups = Fold(chosen, rows, modes, n);
    out = Listed(groups);
}

// One tally by day serves whichever period is chosen, so finding the span costs no query of its
// own.
ArchiveStatus PeriodsWith(TallySource& source, const StatisticsFilter& filter, std::size_t n, const AboveLists& above,
                          const TestModeTexts& modes, Grouping& chosen, std::vector<GroupCounts>& out) {
    out.clear();
    std::vector<TallyRow> rows;
    if (ArchiveStatus s = Run(source, filter, TallyKey::Day, above, rows); !s.Ok()) return s;
    PeriodsOf(rows, n, modes, chosen, out);
    return {};
}

GroupCounts AllOf(const std::vector<TallyRow>& rows, std::size_t n) {
    GroupCounts out;
    // Gives `above` its full length even when there are no rows to add.
    out.above.assign(n, 0);
    for (const TallyRow& row : rows) Add(out, row, n);
    return out;
}

ArchiveStatus AllWith(TallySource& source, const StatisticsFilter& filter, std::size_t n, const AboveLists& above,
                      GroupCounts& out) {
    // Set before the tally, so that a failure leaves zeros of the right length.
    out = {};
    out.above.assign(n, 0);
    std::vector<TallyRow> rows;
    if (ArchiveStatus s = Run(source, filter, TallyKey::All, above, rows); !s.Ok()) return s;
    out = AllOf(rows, n);
    return {};
}

// A WeekdayHour tally as the grid of tests.
HourByWeekday HoursOf(const std::vector<TallyRow>& rows) {
    HourByWeekday out;
    for (const TallyRow& row : rows) {
        const int weekday = row.weekday.value_or(0);
        // What has no place in the grid goes to `unread`, so the grid and `unread` together still
        // hold every test.
        if (weekday < 1 || weekday > 7 || !row.hour || *row.hour < 0 || *row.hour > 23) {
            out.unread += row.tests;
            continue;
        }
        // Weekdays run from 1 to 7 and the grid's first index from 0 to 6; hours are used as they
        // are.
        out.tests[static_cast<std::size_t>(weekday - 1)][static_cast<std::size_t>(*row.hour)] += row.tests;
    }
    return out;
}

// The readings of a Reading tally, per unit.
ReadingCounts ReadingsOf(const std::vector<TallyRow>& rows) {
    ReadingCounts out;
    // Units that differ only in the case of ASCII letters are one unit,
    // named as most of its tests write it.
    struct Counted {
        std::map<double, std::int64_t> values;
        std::map<std::u16string, std::int64_t> spellings;
    };
    // Keyed by the unit in ASCII lower case, while `spellings` keeps how it was written: "mg/L"
    // and "MG/L" share the key "mg/l".
    std::map<std::u16string, Counted> byUnit;
    for (const TallyRow& row : rows) {
        const std::optional<Reading> r = ReadReading(row.text);
        if (!r) {
            out.notNumbers += row.tests;
            continue;
        }
        std::u16string key = r->unit;
        for (char16_t& c : key) c = AsciiLower(c);
        Counted& c = byUnit[key];
        // Keyed by the number and not its text, so "0.5" and "0,50" add to one value.
        c.values[r->value] += row.tests;
        c.spellings[r->unit] += row.tests;
    }
    for (auto& [key, counted] : byUnit) {
        ReadingCounts::Unit u;
        // Starts below any count so that the first spelling is always taken. On a tie the earlier
        // one in code-unit order stays, for instance "MG/L" before "mg/L".
        std::int64_t most = -1;
        for (const auto& [spelling, n] : counted.spellings)
            if (n > most) u.unit = spelling, most = n;
        // The map hands the values over in rising order.
        for (const auto& [value, count] : counted.values) {
            u.values.emplace_back(value, count);
            u.tests += count;
        }
        out.units.push_back(std::move(u));
    }
    // The unit with most tests comes first; units with equal counts keep the order of their
    // lower-case names, so the result does not vary between runs.
    std::stable_sort(out.units.begin(), out.units.end(),
                     [](const ReadingCounts::Unit& a, const ReadingCounts::Unit& b) { return a.tests > b.tests; });
    return out;
}

}  // namespace

// Makes the reading tally first when there are thresholds, then the tally of the grouping, and for
// departments one more over all records.
ArchiveStatus CountByGroup(TallySource& source, const StatisticsFilter& filter, Grouping grouping,
                           const std::vector<Threshold>& thresholds, const TestModeTexts& modes,
                           std::vector<GroupCounts>& out) {
    out.clear();
    AboveLists above;
    if (ArchiveStatus s = AboveTexts(source, filter, thresholds, above); !s.Ok()) return s;
    // The number of lists is the number of thresholds actually counted, never more than
    // kMaxThresholds, and so fixes the length of each group's `above`.
    return GroupsWith(source, filter, grouping, above.size(), above, modes, out);
}

// `chosen` is set only when the tallies succeed, and tells the caller how to read the group names.
ArchiveStatus CountByPeriod(TallySource& source, const StatisticsFilter& filter,
                            const std::vector<Threshold>& thresholds, const TestModeTexts& modes, Grouping& chosen,
                            std::vector<GroupCounts>& out) {
    out.clear();
    AboveLists above;
    if (ArchiveStatus s = AboveTexts(source, filter, thresholds, above); !s.Ok()) return s;
    return PeriodsWith(source, filter, above.size(), above, modes, chosen, out);
}

ArchiveStatus CountAll(TallySource& source, const StatisticsFilter& filter, const std::vector<Threshold>& thresholds,
                       GroupCounts& out) {
    out = {};
    AboveLists above;
    if (ArchiveStatus s = AboveTexts(source, filter, thresholds, above); !s.Ok()) return s;
    // AllWith has to get the capped number, the same as the number of lists in `above`.
    return AllWith(source, filter, std::min(thresholds.size(), kMaxThresholds), above, out);
}

std::vector<GroupCounts> LargestGroups(std::vector<GroupCounts> rows, std::size_t top, std::u16string othersName) {
    std::stable_sort(rows.begin(), rows.end(), [](const GroupCounts& a, const GroupCounts& b) {
        // The two sides are crossed on purpose: more tests come first, and equal counts are
        // ordered by name from low to high.
        return std::tie(b.tests, a.group) < std::tie(a.tests, b.group);
    });
    // Nothing to merge, so no row for the others is added; the rows still come back sorted.
    if (rows.size() <= top) return rows;
    GroupCounts others;
    others.group = std::move(othersName);
    others.above.assign(rows.front().above.size(), 0);
    // Everything past the first `top` is summed into one row at the end: for counts 9, 7, 4 and 1
    // with `top` 2 the result is 9, 7 and 5. It can thus hold top + 1 rows, and the last may be
    // larger than those before it.
    for (std::size_t i = top; i < rows.size(); ++i) {
        others.tests += rows[i].tests;
        for (std::size_t m = 0; m < 3; ++m) others.modes[m] += rows[i].modes[m];
        for (std::size_t t = 0; t < others.above.size() && t < rows[i].above.size(); ++t)
            others.above[t] += rows[i].above[t];
        others.uncovered += rows[i].uncovered;
    }
    rows.resize(top);
    rows.push_back(std::move(others));
    return rows;
}

// Needs no thresholds, so a single tally is enough.
ArchiveStatus CountReadings(TallySource& source, const StatisticsFilter& filter, ReadingCounts& out) {
    out = {};
    std::vector<TallyRow> rows;
    if (ArchiveStatus s = Run(source, filter, TallyKey::Reading, {}, rows); !s.Ok()) return s;
    out = ReadingsOf(rows);
    return {};
}

ArchiveStatus CountHourByWeekday(TallySource& source, const StatisticsFilter& filter, HourByWeekday& out) {
    out = {};
    std::vector<TallyRow> rows;
    if (ArchiveStatus s = Run(source, filter, TallyKey::WeekdayHour, {}, rows); !s.Ok()) return s;
    out = HoursOf(rows);
    return {};
}

// Fills the page part by part and calls `done` after each. When `done` returns false the result is
// still a success, so `ready` is what tells which parts were counted. After an error the parts
// finished before it stay in the page.
ArchiveStatus CountPage(TallySource& source, const StatisticsFilter& filter, const std::vector<Threshold>& thresholds,
                        const TestModeTexts& modes, StatisticsPage& page, const std::function<bool(int part)>& done) {
    page = {};
    // Thresholds beyond kMaxThresholds are cut off here, and the page carries the ones that the
    // `above` counts refer to.
    page.thresholds.assign(thresholds.begin(),
                           thresholds.begin() + static_cast<std::ptrdiff_t>(std::min(thresholds.size(), kMaxThresholds)));
    const std::size_t n = page.thresholds.size();
    AboveLists above;
    // The time is noted even for a part that fails, `ready` only for one that succeeds. `part` is
    // the index into both.
    auto step = [&](int part, const std::function<ArchiveStatus()>& count) {
        const auto began = std::chrono::steady_clock::now();
        const ArchiveStatus s = count();
        page.ms[static_cast<std::size_t>(part)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        if (s.Ok()) page.ready[static_cast<std::size_t>(part)] = true;
        return s;
    };
    using P = StatisticsPage;
    // A source that counts the whole page in one pass does so with the
    // readings; every later part (departments but) is then folded from it.
    PageTallies tallies;
    bool together = false;
    // The order matters: Readings has to run first, because it sets `together`, `tallies` and
    // `above`, which all the later parts read.
    const std::pair<int, std::function<ArchiveStatus()>> parts[] = {
        {P::Readings,
         [&] {
             TallyQuery q;
             q.filter = filter.records;
             q.station = filter.station;
             if (ArchiveStatus s = source.TallyPage(q, page.thresholds, tallies, together); !s.Ok()) return s;
             // The source did not count the page in one pass, so only the readings are tallied now
             // and each later part makes its own query.
             if (!together) {
                 if (ArchiveStatus s = Run(source, filter, TallyKey::Reading, {}, tallies.readings); !s.Ok()) return s;
             }
             page.readings = ReadingsOf(tallies.readings);
             // Needed in both cases, since the departments make their own query with these lists
             // even when the rest was counted together.
             above = AboveTextsOf(tallies.readings, page.thresholds);
             return ArchiveStatus{};
         }},
        {P::All,
         [&] {
             if (!together) return AllWith(source, filter, n, above, page.all);
             page.all = AllOf(tallies.all, n);
             return ArchiveStatus{};
         }},
        {P::Period,
         [&] {
             if (!together) return PeriodsWith(source, filter, n, above, modes, page.period, page.periods);
             PeriodsOf(tallies.days, n, modes, page.period, page.periods);
             return ArchiveStatus{};
         }},
        {P::Instruments,
         [&] {
             if (!together)
                 return GroupsWith(source, filter, Grouping::Instrument, n, above, modes, page.instruments);
             auto groups = Fold(Grouping::Instrument, tallies.instruments, modes, n);
             page.instruments = Listed(groups);
             return ArchiveStatus{};
         }},
        {P::Officers,
         [&] {
             if (!together) return GroupsWith(source, filter, Grouping::Officer, n, above, modes, page.officers);
             auto groups = Fold(Grouping::Officer, tallies.officers, modes, n);
             page.officers = Listed(groups);
             return ArchiveStatus{};
         }},
        {P::Departments,
         [&] {
             // The tally over all records is handed on when it is there already, which saves
             // GroupsWith from counting it a second time.
             return GroupsWith(source, filter, Grouping::Department, n, above, modes, page.departments,
                               together ? &tallies.all : nullptr);
         }},
        {P::Hours,
         [&] {
             if (!together) return CountHourByWeekday(source, filter, page.hours);
             page.hours = HoursOf(tallies.weekdayHours);
             return ArchiveStatus{};
         }},
    };
    for (const auto& [part, count] : parts) {
        if (ArchiveStatus s = step(part, count); !s.Ok()) return s;
        if (done && !done(part)) return {};
    }
    return {};
}

}  // namespace quillet::archive
