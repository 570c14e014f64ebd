// What a group is, and a tally's rows folded into groups (see groups.h).
#include "statistics/groups.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace quillet::statistics {
namespace {

// Sums tally rows into named groups and into the other summaries of the statistics. KeyFor says
// which key a grouping's rows are tallied by; NameOf then names the group of a row, Fold adds up
// the rows of one name in an ordered map, and Listed hands out the groups that have tests.
// DepartmentsOf and PeriodsOf build on this path, while HoursOf and ReadingsOf sum rows into
// shapes of their own and LargestGroups shortens a finished list. Nothing is kept between calls,
// so each result depends on the arguments alone.
constexpr std::pair<Grouping, std::string_view> kGroupingWords[] = {
    {Grouping::Month, "month"},           {Grouping::Week, "week"},       {Grouping::Day, "day"},
    {Grouping::Instrument, "instrument"}, {Grouping::Officer, "officer"}, {Grouping::Department, "department"},
    {Grouping::Mode, "mode"},             {Grouping::Hour, "hour"},       {Grouping::Weekday, "weekday"},
};

// Widens byte by byte, which is right for ASCII only; a UTF-8 letter of two bytes would become two
// wrong characters.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Pads with zeros to the width, so that names sort as text in number order: hour 7 becomes "07"
// and comes before "10".
std::u16string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return Ascii(text);
}

void Add(GroupCounts& into, const TallyRow& row, std::size_t thresholds) {
    into.tests += row.tests;
    for (std::size_t m = 0; m < 3; ++m) into.modes[m] += row.modes[m];
    // Fits the list to the thresholds before adding; new places start at 0.
    into.above.resize(thresholds);
    for (std::size_t t = 0; t < thresholds && t < kMaxThresholds; ++t) into.above[t] += row.above[t];
    into.uncovered += row.uncovered;
    into.qa.Add(row.qa);
}

// The group's name (see groups.h) and its place in the order.
struct Named {
    std::u16string name;
    // The first part of the map key in Fold, so it decides before the name does.
    std::int64_t order = 0;  // sorts before the name: the mode byte; 0 otherwise
};

Named NameOf(Grouping g, const TallyRow& row, const TestModeTexts& modes) {
    auto day = [&](auto format) -> std::u16string {
        // A row with no day, or with one that is no calendar day, gets the empty name; such rows
        // gather in one group that sorts before the dated ones.
        if (!row.day || !calendar::IsDay(*row.day)) return {};
        return format(*row.day);
    };
    switch (g) {
        case Grouping::Month:
            // The first seven characters of an ISO day are its year and month: 2024-03-15 becomes
            // 2024-03.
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
            // Modes other than 0 and 1 share class 2. The class is also the order, so the groups
            // keep the sequence 0, 1, other whatever their texts are in the user's language.
            const int m = row.mode == 0 || row.mode == 1 ? row.mode : 2;
            return {m == 0 ? modes.mode0 : m == 1 ? modes.mode1 : modes.other, m};
        }
    }
    return {};
}

using Folded = std::map<std::pair<std::int64_t, std::u16string>, GroupCounts>;

// The groups of `rows` under their names, summed and ordered.
Folded Fold(Grouping grouping, const std::vector<TallyRow>& rows, const TestModeTexts& modes, std::size_t n) {
    Folded groups;
    for (const TallyRow& row : rows) {
        const Named named = NameOf(grouping, row, modes);
        // Makes the group at its first row and finds it again for later ones; the key's ordering
        // becomes the order of the list.
        GroupCounts& g = groups[{named.order, named.name}];
        g.group = named.name;
        g.above.resize(n);
        Add(g, row, n);
    }
    return groups;
}

// The groups that have tests, in order.
std::vector<GroupCounts> Listed(Folded& groups) {
    std::vector<GroupCounts> out;
    // The counts are moved out, so the map must not be read for them afterwards.
    for (auto& [key, g] : groups)
        if (g.tests > 0) out.push_back(std::move(g));
    return out;
}

}  // namespace

std::string_view GroupingWord(Grouping grouping) {
    for (const auto& [g, word] : kGroupingWords)
        if (g == grouping) return word;
    return {};
}

std::optional<Grouping> GroupingFromWord(std::string_view word) {
    for (const auto& [g, w] : kGroupingWords)
        if (w == word) return g;
    return std::nullopt;
}

TallyKey KeyFor(Grouping g) {
    switch (g) {
        // These four are all named from a row's day, so rows tallied by day serve each of them.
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
    return TallyKey::All;
}

std::vector<GroupCounts> GroupsOf(Grouping grouping, const std::vector<TallyRow>& rows, const TestModeTexts& modes,
                                  std::size_t thresholds) {
    Folded groups = Fold(grouping, rows, modes, thresholds);
    return Listed(groups);
}

std::vector<GroupCounts> DepartmentsOf(const std::vector<TallyRow>& departments, const std::vector<TallyRow>& all,
                                       std::size_t n) {
    Folded groups = Fold(Grouping::Department, departments, {}, n);
    // The source counts the records with a department; the rest form the
    // empty group.
    TallyRow rest;
    // Starts from the totals, from which the named departments are then taken away. With 100 tests
    // in all and departments of 60 and 25, 15 are left for the empty group.
    for (const TallyRow& row : all) {
        rest.tests += row.tests;
        for (std::size_t m = 0; m < 3; ++m) rest.modes[m] += row.modes[m];
        for (std::size_t t = 0; t < n; ++t) rest.above[t] += row.above[t];
        rest.uncovered += row.uncovered;
        rest.qa.Add(row.qa);
    }
    for (const auto& [key, g] : groups) {
        rest.tests -= g.tests;
        for (std::size_t m = 0; m < 3; ++m) rest.modes[m] -= g.modes[m];
        for (std::size_t t = 0; t < n; ++t) rest.above[t] -= g.above[t];
        rest.uncovered -= g.uncovered;
        rest.qa.Subtract(g.qa);
    }
    // This may find a group already made from rows with an empty text. Its tests were subtracted
    // above like the others, so adding the rest does not count them twice: 5 there and a rest of
    // 10 make 15.
    GroupCounts& empty = groups[{0, std::u16string()}];
    empty.above.resize(n);
    Add(empty, rest, n);
    return Listed(groups);
}

std::vector<GroupCounts> PeriodsOf(const std::vector<TallyRow>& days, const TestModeTexts& modes, std::size_t n,
                                   Grouping& chosen) {
    std::optional<std::int32_t> first, last;
    for (const TallyRow& row : days) {
        // Rows without a valid day do not stretch the span, yet GroupsOf still lists their tests
        // under the empty name.
        if (!row.day || !calendar::IsDay(*row.day)) continue;
        first = first ? std::min(*first, *row.day) : *row.day;
        last = last ? std::max(*last, *row.day) : *row.day;
    }
    // The choice goes back to the caller, who needs it to know what the names stand for; with no
    // dated row it is Day.
    chosen = first ? PeriodFor(*first, *last) : Grouping::Day;
    return GroupsOf(chosen, days, modes, n);
}

GroupCounts AllOf(const std::vector<TallyRow>& rows, std::size_t n) {
    GroupCounts out;
    // Sized even when there are no rows, so readers find a 0 for each threshold.
    out.above.assign(n, 0);
    for (const TallyRow& row : rows) Add(out, row, n);
    return out;
}

HourByWeekday HoursOf(const std::vector<TallyRow>& rows) {
    HourByWeekday out;
    for (const TallyRow& row : rows) {
        // A missing weekday becomes 0, which the range check below sends to unread along with
        // hours outside 0 to 23, so no test is lost from the sum.
        const int weekday = row.weekday.value_or(0);
        if (weekday < 1 || weekday > 7 || !row.hour || *row.hour < 0 || *row.hour > 23) {
            out.unread += row.tests;
            continue;
        }
        // Weekdays run from 1 but the table from 0: weekday 3 at hour 14 goes to tests[2][14].
        out.tests[static_cast<std::size_t>(weekday - 1)][static_cast<std::size_t>(*row.hour)] += row.tests;
    }
    return out;
}

ReadingCounts ReadingsOf(const std::vector<TallyRow>& rows) {
    ReadingCounts out;
    // Units that differ only in the case of ASCII letters are one unit,
    // named as most of its tests write it.
    struct Counted {
        // Keyed by number, so texts that read as the same value share one entry, and the values
        // come out in rising order.
        std::map<double, std::int64_t> values;
        std::map<std::u16string, std::int64_t> spellings;
    };
    std::map<std::u16string, Counted> byUnit;
    for (const TallyRow& row : rows) {
        const std::optional<Reading> r = ReadReading(row.text);
        if (!r) {
            out.notNumbers += row.tests;
            continue;
        }
        Counted& c = byUnit[UnitKey(r->unit)];
        c.values[r->value] += row.tests;
        c.spellings[r->unit] += row.tests;
    }
    for (auto& [key, counted] : byUnit) {
        ReadingCounts::Unit u;
        // Starts below any real count so that the first spelling is taken. Only a larger count
        // replaces it, so on a tie the spelling that sorts first stays: "MG/L" before "mg/L" at 5
        // tests each.
        std::int64_t most = -1;
        for (const auto& [spelling, n] : counted.spellings)
            if (n > most) u.unit = spelling, most = n;
        for (const auto& [value, count] : counted.values) {
            u.values.emplace_back(value, count);
            u.tests += count;
        }
        out.units.push_back(std::move(u));
    }
    // The unit with the most tests comes first; the stable sort keeps units with equal counts in
    // the order of their keys.
    std::stable_sort(out.units.begin(), out.units.end(),
                     [](const ReadingCounts::Unit& a, const ReadingCounts::Unit& b) { return a.tests > b.tests; });
    return out;
}

AboveTexts AboveTextsOf(const std::vector<TallyRow>& readings, const std::vector<Threshold>& thresholds) {
    AboveTexts out(std::min(thresholds.size(), kMaxThresholds));
    for (const TallyRow& row : readings) {
        const std::optional<Reading> reading = ReadReading(row.text);
        if (!reading) continue;
        // The lists are independent: a text above several thresholds goes into the list of each,
        // and out[t] belongs to thresholds[t].
        for (std::size_t t = 0; t < out.size(); ++t)
            if (IsAbove(*reading, thresholds[t])) out[t].push_back(row.text);
    }
    return out;
}

std::vector<GroupCounts> LargestGroups(std::vector<GroupCounts> rows, std::size_t top, std::u16string othersName) {
    std::stable_sort(rows.begin(), rows.end(), [](const GroupCounts& a, const GroupCounts& b) {
        // The swapped tests sort from most to fewest, while the unswapped names sort equal counts
        // from first to last.
        return std::tie(b.tests, a.group) < std::tie(a.tests, b.group);
    });
    // A list that already fits gets no row for the others. Past this point there is at least one
    // row, so front() below is valid.
    if (rows.size() <= top) return rows;
    GroupCounts others;
    others.group = std::move(othersName);
    others.above.assign(rows.front().above.size(), 0);
    for (std::size_t i = top; i < rows.size(); ++i) {
        others.tests += rows[i].tests;
        for (std::size_t m = 0; m < 3; ++m) others.modes[m] += rows[i].modes[m];
        for (std::size_t t = 0; t < others.above.size() && t < rows[i].above.size(); ++t)
            others.above[t] += rows[i].above[t];
        others.uncovered += rows[i].uncovered;
        others.qa.Add(rows[i].qa);
    }
    // The sum goes last whatever its size: with top = 3, counts of 50, 30, 10, 8 and 7 become 50,
    // 30, 10 and 15.
    rows.resize(top);
    rows.push_back(std::move(others));
    return rows;
}

Grouping PeriodFor(std::int32_t firstDay, std::int32_t lastDay) {
    const std::int64_t span = calendar::DaysBetween(firstDay, lastDay) + 1;
    // 62 days hold two months of 31, such as July and August; one day more gives weeks, and more
    // than 280 days (40 weeks) gives months, which keeps the number of groups readable.
    if (span <= 62) return Grouping::Day;
    if (span <= 280) return Grouping::Week;
    return Grouping::Month;
}

}  // namespace quillet::statistics
