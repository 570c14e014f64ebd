// The calendar: ISO days both ways, the record's date in either order, day
// arithmetic, ISO weeks and weekdays; and the one rule for the years every
// one of them accepts (1900 to 9999), at its edges.
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace quillet::calendar {
namespace {

TEST(CalendarDays, ReadWriteAndCount) {
    EXPECT_EQ(ParseIsoDay("2026-02-28"), 20260228);
    EXPECT_EQ(ParseIsoDay("2028-02-29"), 20280229);
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "26-01-01", "2026/01/01",
                            "2026-01-32", "", "2026-01-0a"})
        EXPECT_FALSE(ParseIsoDay(bad)) << bad;
    EXPECT_EQ(IsoDayText(20270301), "2027-03-01");
    EXPECT_EQ(DaysBetween(20261231, 20270101), 1);
    EXPECT_EQ(DaysBetween(20280301, 20280228), -2);
    EXPECT_EQ(AddDays(20281231, 60), 20290301);
}

TEST(CalendarDates, DayMonthYearOnlyForRealCalendarDays) {
    const std::pair<std::u16string_view, std::optional<std::int32_t>> cases[] = {
        {u"31/12/2025", 20251231}, {u"01/02/2026", 20260201}, {u"29/02/2024", 20240229},
        {u"29/02/2025", std::nullopt}, {u"31/04/2025", std::nullopt}, {u"12/13/2025", std::nullopt},
        {u"00/01/2025", std::nullopt}, {u"1/2/2025", std::nullopt}, {u"ab/01/2025", std::nullopt},
        {u"01-02-2025", std::nullopt}, {u"", std::nullopt},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(ParseDayMonthYear(text), key) << std::string(text.begin(), text.end());
}

TEST(CalendarDates, MonthDayReadingAndTheDateKey) {
    EXPECT_EQ(ParseMonthDayYear(u"12/25/2026"), 20261225);
    EXPECT_EQ(ParseMonthDayYear(u"25/12/2026"), std::nullopt);
    EXPECT_EQ(ParseMonthDayYear(u"02/29/2024"), 20240229);
    EXPECT_EQ(ParseMonthDayYear(u"02/29/2026"), std::nullopt);
    EXPECT_EQ(DateKey(u"03/04/2026", DateOrder::DayMonth), 20260403);
    EXPECT_EQ(DateKey(u"03/04/2026", DateOrder::MonthDay), 20260304);
}

TEST(CalendarWeeks, IsoWeeksAndWeekdays) {
    EXPECT_EQ(IsoWeekName(20241231), "2025-W01");
    EXPECT_EQ(IsoWeekName(20210101), "2020-W53");
    EXPECT_EQ(IsoWeekName(20261231), "2026-W53");
    EXPECT_EQ(IsoWeekday(20250105), 7);
}

// The years every reader accepts, at their edges: the same day reads alike
// as an ISO day, as a record's date in both orders, and counts the same.
TEST(CalendarYears, OneRuleForEveryReaderAtItsEdges) {
    struct Case {
        const char* iso;
        std::optional<std::int32_t> day;  // none: refused by every reader
    };
    const Case cases[] = {
        {"1900-01-01", 19000101},      // the first accepted day
        {"1899-12-31", std::nullopt},  // the command line once took any year
        {"0000-01-01", std::nullopt},
        {"1900-02-29", std::nullopt},  // 1900 is no leap year
        {"1900-02-28", 19000228},
        {"2000-02-29", 20000229},      // 2000 is one
        {"2100-02-29", std::nullopt},
        {"9999-12-31", 99991231},      // the last accepted day
        {"9999-12-32", std::nullopt},
        {"1900-00-01", std::nullopt},
        {"-900-01-01", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso);
        const std::string iso = c.iso;
        EXPECT_EQ(ParseIsoDay(iso), c.day);
        const std::u16string year(iso.begin(), iso.begin() + 4);
        const std::u16string month(iso.begin() + 5, iso.begin() + 7), dayOfMonth(iso.begin() + 8, iso.end());
        EXPECT_EQ(ParseDayMonthYear(dayOfMonth + u"/" + month + u"/" + year), c.day);
        EXPECT_EQ(DateKey(month + u"/" + dayOfMonth + u"/" + year, DateOrder::MonthDay), c.day);
        if (!c.day) continue;
        EXPECT_TRUE(IsDay(*c.day));
        EXPECT_EQ(IsoDayText(*c.day), iso);
        EXPECT_EQ(AddDays(AddDays(*c.day, 1), -1), *c.day);
        EXPECT_EQ(DayOfNumber(DayNumber(*c.day)), *c.day);
    }
    // Counting runs on past either end; what it reaches there is no day.
    EXPECT_EQ(AddDays(kLastDay, 1), 100000101);
    EXPECT_FALSE(IsDay(AddDays(kLastDay, 1)));
    EXPECT_EQ(AddDays(19000101, -1), 18991231);
    EXPECT_FALSE(IsDay(AddDays(19000101, -1)));
    EXPECT_EQ(DaysBetween(19000101, kLastDay), 2958463);
    EXPECT_EQ(DayNumber(19700101), 0);
}

// Months on: the month's last day when it lacks the day, across a year's end
// and into a leap year's February.
// The numbers spreadsheets store for dates (the 1900 system, with its
// 29 February 1900): the first days, both sides of that day, and known ones.
TEST(CalendarDays, SpreadsheetDaysAreTheNumbersAWorkbookStores) {
    const struct {
        std::int32_t day;
        std::int64_t number;
    } days[] = {{19000101, 1}, {19000228, 59}, {19000301, 61}, {19700101, 25569},
                {20000229, 36585}, {20250211, 45699}, {99991231, 2958465}};
    for (const auto& d : days) EXPECT_EQ(SpreadsheetDay(d.day), d.number) << d.day;
}

TEST(CalendarDays, MonthsAfterKeepsTheDayOrTheMonthsLast) {
    struct Case {
        std::int32_t day;
        int months;
        std::int32_t want;
    };
    const Case cases[] = {
        {20260115, 0, 20260115}, {20260131, 1, 20260228}, {20270131, 13, 20280229}, {20260831, 6, 20270228},
        {20261031, 4, 20270228}, {20261231, 12, 20271231}, {20260330, 23, 20280229}, {20260701, 6, 20270101},
    };
    for (const Case& c : cases) EXPECT_EQ(MonthsAfter(c.day, c.months), c.want) << c.day << " + " << c.months;
}

// Weeks at the turn of a year: week 53 and week 1 around New Year, the
// weekday of the edge days, and the week name against the weekday each day
// after the one before.
TEST(CalendarWeeks, AcrossTheYearsEnd) {
    struct Case {
        std::int32_t day;
        int weekday;
        const char* week;
    };
    const Case cases[] = {
        {20201231, 4, "2020-W53"}, {20210103, 7, "2020-W53"}, {20210104, 1, "2021-W01"},
        {20241229, 7, "2024-W52"}, {20241230, 1, "2025-W01"}, {20250101, 3, "2025-W01"},
        {20151231, 4, "2015-W53"}, {20160101, 5, "2015-W53"}, {20091231, 4, "2009-W53"},
        {19700101, 4, "1970-W01"}, {19000101, 1, "1900-W01"}, {19001231, 1, "1901-W01"},
        {99991231, 5, "9999-W52"}, {20000229, 2, "2000-W09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(IsoWeekday(c.day), c.weekday);
        EXPECT_EQ(IsoWeekName(c.day), c.week);
    }
    // Day by day over a span of years: the weekday goes round, and the week
    // changes exactly when a Monday comes.
    std::int32_t day = 20191225;
    std::string week = IsoWeekName(day);
    int weekday = IsoWeekday(day);
    for (int k = 0; k < 3 * 366; ++k) {
        const std::int32_t next = AddDays(day, 1);
        const int nextWeekday = IsoWeekday(next);
        EXPECT_EQ(nextWeekday, weekday % 7 + 1) << next;
        EXPECT_EQ(IsoWeekName(next) != week, nextWeekday == 1) << next;
        day = next, weekday = nextWeekday, week = IsoWeekName(next);
    }
    for (std::int32_t bad : {0, 18991231, 20260229, 20261301, 100000101, -20260101}) {
        EXPECT_EQ(IsoWeekday(bad), 0) << bad;
        EXPECT_EQ(IsoWeekName(bad), "") << bad;
    }
}

}  // namespace
}  // namespace quillet::calendar
