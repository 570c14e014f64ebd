// The glance's and the charts' rules without an archive: which period a
// period is compared with, the quick periods, the day the calibration is
// read on, the figures of counts and instruments and their lines; the whole
// steps of an axis of counts, how category labels are laid out, and the
// colours that tell categories apart. The counts themselves against the
// records: tests/archive/archive_statistics_test.cpp.
#include "calendar/calendar.h"
#include "statistics/chart_rules.h"
#include "statistics/glance.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace quillet::statistics {
namespace {

// Checks the rules on literal values, mostly as tables of input and wanted result, with no archive
// and no state shared between tests. Days are whole numbers written as year, month, day
// (20250301), and a period includes both its first and its last day. The glance's part follows its
// data: a quick period is chosen, the period before it found, counts and instruments turned into
// figures, the figures into lines, and two figures into a change text. The charts' part covers the
// axis scale, the layout of labels, and the colours, dashes and fills.
TEST(GlanceRules, APeriodIsComparedWithThePeriodJustBeforeIt) {
    struct Case {
        const char* what;
        Period period;
        std::optional<Period> before;
    };
    // A period from the first of a month to a month's end goes back by as many whole months,
    // whatever their length: March's 31 days are compared with February's 28. Any other period
    // goes back by its number of days: 10 to 19 March is 10 days, so 28 February to 9 March. 1 to
    // 30 March misses the month's end and counts as 30 days, from 30 January. There is none when
    // the result would start before 1 January 1900: the six days before 5 January 1900 would begin
    // in 1899.
    const Case cases[] = {
        {"a month: the month before", {20250301, 20250331}, Period{20250201, 20250228}},
        {"January: December of the year before", {20250101, 20250131}, Period{20241201, 20241231}},
        {"March of a leap year: 29 days of February", {20240301, 20240331}, Period{20240201, 20240229}},
        {"February: January", {20240201, 20240229}, Period{20240101, 20240131}},
        {"two months: the two before", {20250301, 20250430}, Period{20250101, 20250228}},
        {"a year: the year before", {20250101, 20251231}, Period{20240101, 20241231}},
        {"not whole months: as many days", {20250310, 20250319}, Period{20250228, 20250309}},
        {"from the first, not to a month's end: days", {20250301, 20250330}, Period{20250130, 20250228}},
        {"one day: the day before", {20250301, 20250301}, Period{20250228, 20250228}},
        {"the calendar's first month: none", {19000101, 19000131}, std::nullopt},
        {"days reaching before the calendar: none", {19000105, 19000110}, std::nullopt},
        {"reversed: none", {20250331, 20250301}, std::nullopt},
        {"no day of the calendar: none", {20250230, 20250305}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are optional, so a case that wants none fails if any period comes back.
        EXPECT_EQ(PeriodBefore(c.period), c.before);
    }
}

TEST(GlanceRules, QuickPeriodsAreWholeMonthsAndYearsOfToday) {
    // The periods run to the end of the month or year, not to today: on 15 March this month ends
    // on the 31st. The case of 31 May is there because April has no 31st, so going back a month
    // with the day kept would give no valid day.
    const std::tuple<const char*, QuickPeriod, std::int32_t, Period> cases[] = {
        {"this month", QuickPeriod::ThisMonth, 20250315, {20250301, 20250331}},
        {"this month in a leap February", QuickPeriod::ThisMonth, 20240229, {20240201, 20240229}},
        {"last month", QuickPeriod::LastMonth, 20250315, {20250201, 20250228}},
        {"last month in January", QuickPeriod::LastMonth, 20250105, {20241201, 20241231}},
        {"last month on the 31st", QuickPeriod::LastMonth, 20250531, {20250401, 20250430}},
        {"this year", QuickPeriod::ThisYear, 20250315, {20250101, 20251231}},
        {"last year", QuickPeriod::LastYear, 20250101, {20240101, 20241231}},
    };
    for (const auto& [what, quick, today, want] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(QuickPeriodOn(quick, today), want);
        // Each is compared with the one before of its own kind.
        const std::optional<Period> before = PeriodBefore(want);
        // Stops here when there is none, as the next line reads the value.
        ASSERT_TRUE(before);
        // The two periods neither overlap nor leave a gap: 20250228 plus one day is 20250301.
        EXPECT_EQ(calendar::AddDays(before->last, 1), want.first) << "ends the day before it";
    }
}

TEST(GlanceRules, TheCalibrationIsReadOnThePeriodsLastDayOrToday) {
    // The earlier of the period's last day and today is taken, so the status is never read on a
    // day still to come; without a period it is today.
    EXPECT_EQ(StatusDay(Period{20250101, 20250131}, 20250615), 20250131);
    EXPECT_EQ(StatusDay(Period{20250601, 20250630}, 20250615), 20250615);  // this month: today
    EXPECT_EQ(StatusDay(std::nullopt, 20250615), 20250615);
}

TEST(GlanceRules, FiguresOfCountsAndInstruments) {
    GroupCounts all;
    all.tests = 40;
    // The three modes add up to the 40 tests; the third is the one expected back as refusals.
    all.modes = {25, 10, 5};
    all.above = {7, 2};
    all.uncovered = 11;
    using ledger::CalibrationState;
    // Four of the five states count as due, all but Valid, including an instrument with no
    // calibration on record. The fifth field adds up to the missing numbers: 2 + 0 + 3 + 0 + 1 =
    // 6.
    const std::vector<InstrumentFacts> instruments = {
        {u"A", 10, 1, 12, 2, CalibrationState::Valid},         // valid: not due
        {u"B", 10, 5, 20, 0, CalibrationState::Due},           // due
        {u"C", 10, 1, 10, 3, CalibrationState::Expired},       // expired
        {u"D", 5, 1, 5, 0, CalibrationState::OutOfService},    // out of service
        {u"E", 5, 1, 5, 1, CalibrationState::Unknown},         // none on record
    };
    const GlanceFigures f = FiguresOf(all, &instruments);
    EXPECT_EQ(f.tests, 40);
    EXPECT_EQ(f.refusals, 5);
    EXPECT_EQ(f.above, (std::vector<std::int64_t>{7, 2}));
    EXPECT_EQ(f.uncovered, 11);
    EXPECT_EQ(f.instrumentsDue, 4);
    EXPECT_EQ(f.missingNumbers, 6);
    // A source that cannot say leaves both unknown, never 0.
    const GlanceFigures unknown = FiguresOf(all, nullptr);
    // Empty rather than 0, so that "not known" cannot be taken for "none due" or "none missing".
    EXPECT_FALSE(unknown.instrumentsDue);
    EXPECT_FALSE(unknown.missingNumbers);
}

TEST(GlanceRules, LinesInTheirOrderWithThePeriodBeforeWhenThereIsOne) {
    Glance g;
    // Each threshold has a line of its own, so two thresholds and the five fixed lines make seven.
    // The values of "above" are matched to the thresholds by position.
    g.thresholds = {*ParseThreshold(u"0.25 mg/L"), *ParseThreshold(u"0.5 mg/L")};
    g.now = {30, 4, {9, 3}, 2, 1, 5};
    std::vector<GlanceLine> lines = GlanceLines(g);
    ASSERT_EQ(lines.size(), 7u);
    const std::u16string_view keys[] = {u"ST_TESTS",       u"ST_REFUSALS",   u"ST_ABOVE",         u"ST_ABOVE",
                                        u"ST_NOT_COVERED", u"ST_GLANCE_DUE", u"ST_GLANCE_MISSING"};
    const std::int64_t now[] = {30, 4, 9, 3, 2, 1, 5};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].key, keys[k]) << k;
        EXPECT_EQ(lines[k].now, now[k]) << k;
        EXPECT_FALSE(lines[k].before) << k;  // no period before
    }
    // The two lines share one key; the argument, the threshold as it was typed, tells them apart.
    EXPECT_EQ(lines[2].argument, u"0.25 mg/L");
    EXPECT_EQ(lines[3].argument, u"0.5 mg/L");

    g.period = Period{20250301, 20250331};
    g.before = PeriodBefore(*g.period);
    g.then = GlanceFigures{26, 6, {9, 1}, 0, std::nullopt, 0};
    lines = GlanceLines(g);
    EXPECT_EQ(lines[0].before, 26);
    EXPECT_EQ(lines[3].before, 1);
    EXPECT_FALSE(lines[5].before);  // not known then
    EXPECT_EQ(lines[6].before, 0);

    // The change is now minus before: 30 after 26 gives "+4", and no change gives "0" without a
    // sign. If either side is unknown the text is empty.
    const std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::u16string> changes[] = {
        {30, 26, u"+4"}, {4, 6, u"-2"}, {9, 9, u"0"}, {1, std::nullopt, u""}, {std::nullopt, 3, u""}};
    for (const auto& [a, b, text] : changes) EXPECT_EQ(ChangeText(a, b), text);
}

TEST(ChartRules, AnAxisOfCountsHasWholeStepsFromZeroPastTheLargest) {
    // Each scale is its top and its step. The steps here are 1, 2 or 5 times a power of ten, the
    // smallest that reaches the largest count in five steps: for 11 a step of 2 would need six, so
    // the step is 5 and the top 15. A largest count of 0 still gets a top of 1, so the axis has a
    // length.
    const std::tuple<std::int64_t, CountScale> cases[] = {
        {0, {1, 1}},   {1, {1, 1}},     {2, {2, 1}},       {5, {5, 1}},     {6, {6, 2}},
        {7, {8, 2}},   {11, {15, 5}},   {26, {30, 10}},    {99, {100, 20}}, {101, {150, 50}},
        {1'000'000, {1'000'000, 200'000}},
    };
    for (const auto& [most, want] : cases) {
        SCOPED_TRACE(most);
        const CountScale got = CountScaleFor(most);
        EXPECT_EQ(got, want);
        // Whatever the largest count: at least it, whole steps, at most five.
        EXPECT_GE(got.top, std::max<std::int64_t>(most, 1));
        EXPECT_GE(got.step, 1);
        EXPECT_EQ(got.top % got.step, 0);
        // Five steps have six marks, as the one at zero counts too: 0, 20, 40, 60, 80 and 100 for
        // 99.
        EXPECT_LE(got.Ticks(), 6);
    }
}

TEST(ChartRules, LabelsLieWhenTheyFitElseStandAndThinOut) {
    struct Case {
        const char* what;
        std::size_t count;
        double slot, widest, height;
        LabelPlan plan;
    };
    // A plan is whether the labels stand and which of them are drawn. They lie if the widest fits
    // its slot: 80 in 150. Otherwise they stand, each taking its height across the axis, and the
    // step grows until that fits: with slots of 14 and a height of 24, one slot is too small but
    // two give 28. With no categories the step is still 1.
    const Case cases[] = {
        {"three months lie", 3, 150, 80, 24, {false, 1}},
        {"31 days stand, each drawn", 31, 25, 85, 24, {true, 1}},
        {"53 weeks stand, every second", 53, 14, 75, 24, {true, 2}},
        {"a day a pixel: every 24th", 365, 1, 85, 24, {true, 24}},
        {"no categories", 0, 0, 0, 24, {false, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LabelPlan plan = PlanLabels(c.count, c.slot, c.widest, c.height);
        EXPECT_EQ(plan, c.plan);
        // No label drawn is given less room than it needs.
        if (plan.upright) {
            EXPECT_GE(static_cast<double>(plan.step) * c.slot, c.height);
        } else if (c.count) {
            EXPECT_GE(c.slot, c.widest);
        }
    }
}

TEST(ChartRules, EveryCategoryAndThresholdHasAColourOfItsOwn) {
    // One set for the categories and the thresholds together, so a threshold's line cannot share
    // its colour with a bar either. A failed insert means the colour was seen before.
    std::set<std::tuple<int, int, int>> seen;
    for (ChartCategory c : {ChartCategory::Active, ChartCategory::Passive, ChartCategory::Refusals,
                            ChartCategory::OtherTests, ChartCategory::Readings}) {
        const Rgb rgb = CategoryColour(c);
        EXPECT_TRUE(seen.insert({rgb.red, rgb.green, rgb.blue}).second) << static_cast<int>(c);
    }
    std::set<Dash> dashes;
    for (std::size_t t = 0; t < kMaxThresholds; ++t) {
        const ThresholdStyle style = ThresholdLineStyle(t);
        EXPECT_TRUE(seen.insert({style.colour.red, style.colour.green, style.colour.blue}).second) << t;
        dashes.insert(style.dash);
    }
    // The set drops repeats, so it reaches this size only if every threshold has a dash pattern of
    // its own.
    EXPECT_EQ(dashes.size(), kMaxThresholds);  // apart also in grey
}

TEST(ChartRules, BarsDrawnSideBySideDifferAlsoInTheirFill) {
    // The charts' sets of categories: the periods' modes, a group's refusals
    // beside its other tests.
    const std::vector<std::vector<ChartCategory>> charts = {
        {ChartCategory::Active, ChartCategory::Passive, ChartCategory::Refusals},
        {ChartCategory::Refusals, ChartCategory::OtherTests},
    };
    for (const auto& chart : charts) {
        // A new set for each chart: fills must differ only among bars of the same chart, and
        // Refusals appears in both.
        std::set<Fill> fills;
        for (ChartCategory c : chart) fills.insert(CategoryFill(c));
        EXPECT_EQ(fills.size(), chart.size());
    }
    // The fill belongs to the category, not to its place in a chart, so refusals look the same in
    // each of them.
    EXPECT_EQ(CategoryFill(ChartCategory::Refusals), Fill::Hatched);
}

}  // namespace
}  // namespace quillet::statistics
