// The statistics of a selection: the counts and the Statistics window's page
// (see statistics.h).
#include "statistics/statistics.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillet::statistics {
namespace {

// The texts above each threshold in the selection (none asked: no tally).
CountStatus AboveTextsIn(const Selection& selection, const std::vector<Threshold>& thresholds, AboveTexts& out) {
    out.clear();
    if (thresholds.empty()) return {};
    std::vector<TallyRow> rows;
    // This tally gets no texts above, since its rows are what those texts are worked out from.
    if (CountStatus s = selection.Tally(TallyKey::Reading, {}, rows); !s.Ok()) return s;
    out = AboveTextsOf(rows, thresholds);
    return {};
}

// The groups of `grouping` over the selection; `all`, when given, the All
// tally of the same records with the same texts above (departments need it,
// and count it themselves otherwise).
CountStatus GroupsWith(const Selection& selection, Grouping grouping, const AboveTexts& above,
                       const TestModeTexts& modes, std::vector<GroupCounts>& out,
                       const std::vector<TallyRow>* all = nullptr) {
    out.clear();
    std::vector<TallyRow> rows;
    if (CountStatus s = selection.Tally(KeyFor(grouping), above, rows); !s.Ok()) return s;
    // The other groupings fold from their one tally. A Department tally leaves out the records
    // without a department, so it needs the All tally beside it: with 10 tests in all and 7 in
    // departments, the empty group gets 3.
    if (grouping != Grouping::Department) {
        out = GroupsOf(grouping, rows, modes, above.size());
        return {};
    }
    // Declared outside the branch below because `all` may come to point at it and must stay valid
    // until DepartmentsOf has run.
    std::vector<TallyRow> counted;
    if (!all) {
        if (CountStatus s = selection.Tally(TallyKey::All, above, counted); !s.Ok()) return s;
        all = &counted;
    }
    out = DepartmentsOf(rows, *all, above.size());
    return {};
}

// The tally is always by day, since whether days, weeks or months suit is known only once
// PeriodsOf has seen the span of the days. `chosen` is set there, so it is not written when the
// tally fails.
CountStatus PeriodsWith(const Selection& selection, const AboveTexts& above, const TestModeTexts& modes,
                        Grouping& chosen, std::vector<GroupCounts>& out) {
    out.clear();
    std::vector<TallyRow> rows;
    if (CountStatus s = selection.Tally(TallyKey::Day, above, rows); !s.Ok()) return s;
    out = PeriodsOf(rows, modes, above.size(), chosen);
    return {};
}

CountStatus AllWith(const Selection& selection, std::size_t thresholds, const AboveTexts& above, GroupCounts& out) {
    out = {};
    // Gives the row one zero per threshold before the tally runs, so that a failed tally still
    // leaves `above` at its full length.
    out.above.assign(thresholds, 0);
    std::vector<TallyRow> rows;
    if (CountStatus s = selection.Tally(TallyKey::All, above, rows); !s.Ok()) return s;
    out = AllOf(rows, thresholds);
    return {};
}

}  // namespace

CountStatus CountByGroup(const Selection& selection, Grouping grouping, const std::vector<Threshold>& thresholds,
                         const TestModeTexts& modes, std::vector<GroupCounts>& out) {
    out.clear();
    AboveTexts above;
    // The texts above must be found before the groups are tallied, because that tally counts
    // `above` from them. With thresholds this makes two tallies, or three for departments, which
    // add an All tally.
    if (CountStatus s = AboveTextsIn(selection, thresholds, above); !s.Ok()) return s;
    return GroupsWith(selection, grouping, above, modes, out);
}

CountStatus CountByPeriod(const Selection& selection, const std::vector<Threshold>& thresholds,
                          const TestModeTexts& modes, Grouping& chosen, std::vector<GroupCounts>& out) {
    out.clear();
    AboveTexts above;
    if (CountStatus s = AboveTextsIn(selection, thresholds, above); !s.Ok()) return s;
    return PeriodsWith(selection, above, modes, chosen, out);
}

CountStatus CountAll(const Selection& selection, const std::vector<Threshold>& thresholds, GroupCounts& out) {
    out = {};
    AboveTexts above;
    if (CountStatus s = AboveTextsIn(selection, thresholds, above); !s.Ok()) return s;
    // The count is capped because a TallyRow has room for kMaxThresholds figures: five thresholds
    // passed in give a row with three.
    return AllWith(selection, std::min(thresholds.size(), kMaxThresholds), above, out);
}

CountStatus CountReadings(const Selection& selection, ReadingCounts& out) {
    out = {};
    std::vector<TallyRow> rows;
    if (CountStatus s = selection.Tally(TallyKey::Reading, {}, rows); !s.Ok()) return s;
    out = ReadingsOf(rows);
    return {};
}

CountStatus CountHourByWeekday(const Selection& selection, HourByWeekday& out) {
    out = {};
    std::vector<TallyRow> rows;
    // No texts above are passed: the grid holds numbers of tests and nothing per threshold.
    if (CountStatus s = selection.Tally(TallyKey::WeekdayHour, {}, rows); !s.Ok()) return s;
    out = HoursOf(rows);
    return {};
}

CountStatus CountPage(const Selection& selection, const std::vector<Threshold>& thresholds,
                      const TestModeTexts& modes, StatisticsPage& page, const std::function<bool(int part)>& done) {
    page = {};
    // Thresholds past kMaxThresholds are dropped, the first ones kept. The parts below work from
    // page.thresholds and its size n, not from the argument, so the page shows the thresholds it
    // was counted with.
    const std::size_t kept = std::min(thresholds.size(), kMaxThresholds);
    page.thresholds.assign(thresholds.begin(), thresholds.begin() + static_cast<std::ptrdiff_t>(kept));
    const std::size_t n = page.thresholds.size();
    AboveTexts above;
    // A selection that counts the whole page in one pass does so with the
    // readings; every later part (departments but) is then folded from it.
    PageTallies tallies;
    // Set by the Readings part and read by the later ones through their reference captures, as are
    // `above` and `tallies`. Readings must therefore stay first in the list.
    bool together = false;
    using P = StatisticsPage;
    const std::pair<int, std::function<CountStatus()>> parts[] = {
        {P::Readings,
         [&] {
             // An Ok status with `together` false is no failure: the source cannot count in one
             // pass, and the readings are then tallied alone into the same vector, so the two
             // lines after this work either way.
             if (CountStatus s = selection.TallyPage(page.thresholds, tallies, together); !s.Ok()) return s;
             if (!together) {
                 if (CountStatus s = selection.Tally(TallyKey::Reading, {}, tallies.readings); !s.Ok()) return s;
             }
             page.readings = ReadingsOf(tallies.readings);
             // Needed even after a one-pass count, because the departments part still runs a tally
             // of its own with these texts.
             above = AboveTextsOf(tallies.readings, page.thresholds);
             return CountStatus{};
         }},
        {P::All,
         [&] {
             if (!together) return AllWith(selection, n, above, page.all);
             page.all = AllOf(tallies.all, n);
             return CountStatus{};
         }},
        {P::Period,
         [&] {
             // page.period receives the grouping chosen for the span, in both branches.
             if (!together) return PeriodsWith(selection, above, modes, page.period, page.periods);
             page.periods = PeriodsOf(tallies.days, modes, n, page.period);
             return CountStatus{};
         }},
        {P::Instruments,
         [&] {
             if (!together) return GroupsWith(selection, Grouping::Instrument, above, modes, page.instruments);
             page.instruments = GroupsOf(Grouping::Instrument, tallies.instruments, modes, n);
             return CountStatus{};
         }},
        {P::Officers,
         [&] {
             if (!together) return GroupsWith(selection, Grouping::Officer, above, modes, page.officers);
             page.officers = GroupsOf(Grouping::Officer, tallies.officers, modes, n);
             return CountStatus{};
         }},
        {P::Departments,
         [&] {
             // After a one-pass count the All rows are already at hand and passed along, which
             // spares GroupsWith a second All tally; a null pointer makes it count them itself.
             return GroupsWith(selection, Grouping::Department, above, modes, page.departments,
                               together ? &tallies.all : nullptr);
         }},
        {P::Hours,
         [&] {
             if (!together) return CountHourByWeekday(selection, page.hours);
             page.hours = HoursOf(tallies.weekdayHours);
             return CountStatus{};
         }},
    };
    for (const auto& [part, count] : parts) {
        const auto began = std::chrono::steady_clock::now();
        const CountStatus s = count();
        // Stored before the status is checked, so a part that failed has its time too while its
        // ready flag stays false. After a one-pass count the Readings time holds the whole pass,
        // and the other parts but Departments show just their folding.
        page.ms[static_cast<std::size_t>(part)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        // The parts counted before a failure stay in the page with their ready flags set.
        if (!s.Ok()) return s;
        page.ready[static_cast<std::size_t>(part)] = true;
        // An empty `done` lets the count run through. A stop returns an Ok status, so the caller
        // tells a partial page by `ready`: stopped after Period, the first three flags are true
        // and the other four false.
        if (done && !done(part)) return {};
    }
    return {};
}

}  // namespace quillet::statistics
