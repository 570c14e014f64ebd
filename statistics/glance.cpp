// The month at a glance (see glance.h).
#include "statistics/glance.h"

#include "calendar/calendar.h"
#include "statistics/statistics.h"

#include <algorithm>

namespace quillet::statistics {
namespace {

// Works out the main figures of a period and of the comparable period before it, and lays both out
// as lines to show. CountGlance finds the earlier period with PeriodBefore and counts each
// selection through FiguresIn, which fetches the counts and the instruments and has FiguresOf
// reduce them; GlanceLines and ChangeText only format what is already counted. Days are yyyymmdd
// integers, split by dividing by 100 and 10000, while month arithmetic uses an index of year * 12
// + month - 1. The first failing count ends CountGlance with its status.
std::int32_t FirstOfMonth(std::int32_t day) { return day / 100 * 100 + 1; }

std::int32_t LastOfMonth(std::int32_t day) {
    const int year = day / 10000, month = day / 100 % 100;
    return year * 10000 + month * 100 + calendar::DaysInMonth(year, month);
}

// Whole calendar months from the first day of one to the last of another:
// how many; 0 when the period is not such.
int WholeMonths(const Period& p) {
    if (p.first != FirstOfMonth(p.first) || p.last != LastOfMonth(p.last) || p.last < p.first) return 0;
    // A running month index makes spans across a year's end plain subtraction: November 2023 is
    // 24286 and January 2024 is 24288, so the two with December between them give 3 months.
    const int first = p.first / 10000 * 12 + p.first / 100 % 100 - 1;
    const int last = p.last / 10000 * 12 + p.last / 100 % 100 - 1;
    return last - first + 1;
}

// The first day of the month `months` before the month of `day`.
std::int32_t MonthsBefore(std::int32_t day, int months) {
    // Counting months from 0 lets the year borrow by itself: one month before January 2024 is
    // 24288 - 1 = 24287, which is year 2023 and remainder 11, hence 20231201.
    const int index = day / 10000 * 12 + day / 100 % 100 - 1 - months;
    return (index / 12) * 10000 + (index % 12 + 1) * 100 + 1;
}

bool IsInstrumentDue(ledger::CalibrationState state) { return state != ledger::CalibrationState::Valid; }

}  // namespace

std::optional<Period> PeriodBefore(const Period& period) {
    if (!calendar::IsDay(period.first) || !calendar::IsDay(period.last) || period.last < period.first)
        return std::nullopt;
    if (const int months = WholeMonths(period); months > 0) {
        // Compares month indexes before any date is built, so no period starting before January of
        // the first year is ever made.
        if (period.first / 10000 * 12 + period.first / 100 % 100 - 1 - months < calendar::kFirstYear * 12)
            return std::nullopt;
        const std::int32_t first = MonthsBefore(period.first, months);
        // Ending on the day before the period keeps the two adjacent whatever the months' lengths:
        // March 2024 gives 20240201 to 20240229.
        return Period{first, calendar::AddDays(period.first, -1)};
    }
    // Both ends count, hence the 1: 10 to 16 March is 7 days, and the period before it is 3 to 9
    // March.
    const std::int64_t days = calendar::DaysBetween(period.first, period.last) + 1;
    if (calendar::DayNumber(period.first) - days < calendar::DayNumber(calendar::kFirstYear * 10000 + 101))
        return std::nullopt;
    return Period{calendar::AddDays(period.first, -days), calendar::AddDays(period.first, -1)};
}

Period QuickPeriodOn(QuickPeriod quick, std::int32_t today) {
    const std::int32_t year = today / 10000;
    switch (quick) {
        // Runs to the end of the month even when that lies after today; StatusDay brings the
        // calibration day back to today.
        case QuickPeriod::ThisMonth: return {FirstOfMonth(today), LastOfMonth(today)};
        case QuickPeriod::LastMonth: {
            const std::int32_t first = MonthsBefore(today, 1);
            // Takes the length of the earlier month itself, so a day in March 2024 gives an end of
            // 20240229.
            return {first, LastOfMonth(first)};
        }
        case QuickPeriod::ThisYear: return {year * 10000 + 101, year * 10000 + 1231};
        case QuickPeriod::LastYear: return {(year - 1) * 10000 + 101, (year - 1) * 10000 + 1231};
    }
    return {today, today};
}

std::int32_t StatusDay(const std::optional<Period>& period, std::int32_t today) {
    // Dates as yyyymmdd sort like plain numbers, so the smaller one is the earlier day.
    return period ? std::min(period->last, today) : today;
}

GlanceFigures FiguresOf(const GroupCounts& all, const std::vector<InstrumentFacts>* instruments) {
    GlanceFigures f;
    f.tests = all.tests;
    f.refusals = all.modes[2];
    f.above = all.above;
    f.uncovered = all.uncovered;
    // Without instruments the two optional figures stay unset, which readers can tell apart from a
    // true 0.
    if (instruments) {
        std::int64_t due = 0, missing = 0;
        for (const InstrumentFacts& i : *instruments) {
            // An instrument without tests in the selection adds to neither figure, even when its
            // calibration has expired.
            if (i.tests <= 0) continue;
            due += IsInstrumentDue(i.calibration);
            missing += i.missing;
        }
        f.instrumentsDue = due;
        f.missingNumbers = missing;
    }
    return f;
}

namespace {

// The figures of one period: its All count (unless given) and its instruments.
CountStatus FiguresIn(const Selection& selection, const GlanceAsk& ask, std::int32_t statusDay,
                      const GroupCounts* counted, GlanceFigures& out) {
    GroupCounts all;
    if (counted) {
        // A count made earlier saves counting again, but it must cover the same selection and the
        // same thresholds in the same order, as the figures are matched by position.
        all = *counted;
    } else if (CountStatus s = CountAll(selection, ask.thresholds, all); !s.Ok()) {
        return s;
    }
    std::vector<InstrumentFacts> instruments;
    bool known = false;
    if (CountStatus s = selection.Instruments(statusDay, ask.dueDays, instruments, known); !s.Ok()) return s;
    // When the source cannot say, the list is passed as null rather than empty, since an empty
    // list would read as 0 due and 0 missing.
    out = FiguresOf(all, known ? &instruments : nullptr);
    return {};
}

}  // namespace

CountStatus CountGlance(const Selection& selection, const Selection* before, const GlanceAsk& ask, Glance& out,
                        const GroupCounts* counted) {
    out = {};
    out.period = ask.period;
    out.before = ask.period ? PeriodBefore(*ask.period) : std::nullopt;
    // Thresholds past kMaxThresholds are dropped, and both periods are then counted with this
    // shortened list, so that position t means the same threshold in now, then and the lines.
    const std::size_t kept = std::min(ask.thresholds.size(), kMaxThresholds);
    out.thresholds.assign(ask.thresholds.begin(), ask.thresholds.begin() + static_cast<std::ptrdiff_t>(kept));
    GlanceAsk asked = ask;
    asked.thresholds = out.thresholds;
    if (CountStatus s = FiguresIn(selection, asked, StatusDay(out.period, ask.today), counted, out.now); !s.Ok())
        return s;
    // The earlier period is counted afresh, because `counted` belongs to the current selection
    // only.
    if (out.before && before) {
        GlanceFigures then;
        if (CountStatus s = FiguresIn(*before, asked, StatusDay(out.before, ask.today), nullptr, then); !s.Ok())
            return s;
        out.then = std::move(then);
    }
    return {};
}

std::vector<GlanceLine> GlanceLines(const Glance& glance) {
    const GlanceFigures* then = glance.then ? &*glance.then : nullptr;
    auto line = [&](std::u16string_view key, std::optional<std::int64_t> now, std::optional<std::int64_t> before) {
        // Drops the earlier figure when there is no earlier period, so the 0 that the calls below
        // pass in that case is never shown as a count.
        return GlanceLine{key, {}, now, then ? before : std::nullopt};
    };
    std::vector<GlanceLine> lines;
    lines.push_back(line(u"ST_TESTS", glance.now.tests, then ? then->tests : 0));
    lines.push_back(line(u"ST_REFUSALS", glance.now.refusals, then ? then->refusals : 0));
    for (std::size_t t = 0; t < glance.thresholds.size(); ++t) {
        // A list of counts shorter than the thresholds gives 0 for the ones it lacks instead of
        // being read past its end.
        GlanceLine above = line(u"ST_ABOVE", t < glance.now.above.size() ? glance.now.above[t] : 0,
                                then && t < then->above.size() ? then->above[t] : 0);
        above.argument = glance.thresholds[t].text;
        lines.push_back(std::move(above));
    }
    lines.push_back(line(u"ST_NOT_COVERED", glance.now.uncovered, then ? then->uncovered : 0));
    lines.push_back(line(u"ST_GLANCE_DUE", glance.now.instrumentsDue, then ? then->instrumentsDue : std::nullopt));
    lines.push_back(
        line(u"ST_GLANCE_MISSING", glance.now.missingNumbers, then ? then->missingNumbers : std::nullopt));
    return lines;
}

std::u16string ChangeText(const std::optional<std::int64_t>& now, const std::optional<std::int64_t>& before) {
    if (!now || !before) return {};
    const std::int64_t change = *now - *before;
    // The sign is written separately from the size: 5 after 8 gives "-3", 8 after 5 gives "+3",
    // and equal figures give a bare "0".
    const std::string digits = std::to_string(change < 0 ? -change : change);
    std::u16string text(change > 0 ? u"+" : change < 0 ? u"-" : u"");
    text.append(digits.begin(), digits.end());
    return text;
}

}  // namespace quillet::statistics
