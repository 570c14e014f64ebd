// glance.h - the month at a glance: the main figures of a selection beside
// those of the period before it. The Statistics window's first panel, its
// monthly report, `quillet-cli archive stats --glance` and the web portal all
// show these figures, in the lines GlanceLines gives.
//
// The figures of one period (GlanceFigures):
//   tests                        every selected test
//   refusals                     tests whose mode byte is neither 0 nor 1
//   above each threshold         tests whose reading lies above it (readings.h)
//   not covered                  tests no valid calibration covered (statistics.h)
//   instruments due or expired   instruments with tests in the period whose
//                                calibration on the period's last day (today,
//                                when the period ends later) is anything but
//                                valid: due, expired, out of service, or none
//                                on record (ledger/calibration_status.h)
//   record numbers missing       for each instrument with tests in the
//                                period, the numbers from the lowest to the
//                                highest of those tests that the archive holds
//                                no record of at all
// The last two come from the archive's ledger and record numbers
// (Selection::Instruments); a source that cannot say leaves them unknown.
//
// The period before (PeriodBefore): whole calendar months are compared with
// as many whole months just before them (February before March, the year
// before a year); any other span with as many days just before it. A
// selection without both a from- and a to-date has no period before.
//
// Errors are values (CountStatus); nothing throws.
#pragma once

#include "statistics/groups.h"
#include "statistics/readings.h"
#include "statistics/tally.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::statistics {

// A span of days, yyyymmdd, both included.
struct Period {
    std::int32_t first = 0, last = 0;
    friend bool operator==(const Period&, const Period&) = default;
};

// The period a glance compares `period` with (see the top of this file);
// none when it would begin before the calendar's first day.
std::optional<Period> PeriodBefore(const Period& period);

// The periods a person picks with one click, on `today` (yyyymmdd): the
// whole of this or last calendar month or year.
enum class QuickPeriod { ThisMonth, LastMonth, ThisYear, LastYear };
Period QuickPeriodOn(QuickPeriod quick, std::int32_t today);

// The day the instruments' calibration is read on for a period: its last
// day, or `today` when that comes first or there is no period.
std::int32_t StatusDay(const std::optional<Period>& period, std::int32_t today);

struct GlanceFigures {
    std::int64_t tests = 0;
    std::int64_t refusals = 0;
    std::vector<std::int64_t> above;  // one per threshold
    std::int64_t uncovered = 0;
    std::optional<std::int64_t> instrumentsDue;  // none: the source cannot say
    std::optional<std::int64_t> missingNumbers;  // likewise

    friend bool operator==(const GlanceFigures&, const GlanceFigures&) = default;
};

struct Glance {
    std::optional<Period> period;  // the selection's dates, when it has both
    std::optional<Period> before;  // PeriodBefore(period)
    std::vector<Threshold> thresholds;
    GlanceFigures now;
    std::optional<GlanceFigures> then;  // the period before's; none without one
};

// The figures of counted tests (an All count) and of the selection's
// instruments (null: not known).
GlanceFigures FiguresOf(const GroupCounts& all, const std::vector<InstrumentFacts>* instruments);

// What a glance is counted with: the selection's period (none: it lacks a
// date), the thresholds, today and the ledger's "due" days.
struct GlanceAsk {
    std::optional<Period> period;
    std::vector<Threshold> thresholds;
    std::int32_t today = 0;
    int dueDays = 14;
};

// Counts the glance of `selection` and, when there is a period before,
// of `before` (the same filter with that period's dates; null: none is
// counted). `counted`, when given, is the All count of `selection` with
// ask.thresholds already made (the window's page has it), so that it is not
// counted again.
CountStatus CountGlance(const Selection& selection, const Selection* before, const GlanceAsk& ask, Glance& out,
                        const GroupCounts* counted = nullptr);

// One line of a glance as every reader shows it: what it counts (a text key
// of the language files, "%1" in it the threshold's text `argument`), the
// figure of the period and of the period before (none: not known).
struct GlanceLine {
    std::u16string_view key;
    std::u16string argument;
    std::optional<std::int64_t> now, before;
};

// Tests, refusals, above each threshold, not covered, instruments due or
// expired, record numbers missing, in that order.
std::vector<GlanceLine> GlanceLines(const Glance& glance);

// The change from `before` to `now` as every reader writes it: "+3", "-2",
// "0"; empty when either is not known.
std::u16string ChangeText(const std::optional<std::int64_t>& now, const std::optional<std::int64_t>& before);

}  // namespace quillet::statistics
