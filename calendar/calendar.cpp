// The calendar's rules (see calendar.h).
#include "calendar/calendar.h"

#include <algorithm>
#include <cstdio>

namespace quillet::calendar {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// well-known civil-day formulas, exact for any year).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is counted from March, so a leap day comes last in it; January and February belong
    // to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
    // era -1, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Counted from March, each five months hold 153 days, and the rounding places the 30-day ones:
    // 1 March gives 0, 1 April (153 + 2) / 5 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year, month, day;
};

// The inverse of DaysFromCivil, undoing its steps in reverse order.
Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, so year 399 and not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp + (mp < 10 ? 3 : -9);
    // January and February get back the year that DaysFromCivil took off.
    return {yoe + era * 400 + (m <= 2), m, d};
}

// The number of `count` ASCII digits at `text[at]`; none when one is not a digit.
template <class Char>
std::optional<int> DigitsAt(std::basic_string_view<Char> text, std::size_t at, std::size_t count) {
    int value = 0;
    // Nothing here checks the length of the text; the callers settle that it is ten characters
    // first.
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < Char('0') || text[i] > Char('9')) return std::nullopt;
        value = value * 10 + static_cast<int>(text[i] - Char('0'));
    }
    return value;
}

std::optional<std::int32_t> DayOf(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
    // A part that did not parse ends the test before any is dereferenced.
    if (!year || !month || !day || !IsDay(*year, *month, *day)) return std::nullopt;
    return *year * 10000 + *month * 100 + *day;
}

}  // namespace

// ---------------------------------------------------------------------------
// Days

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month indexes the table unchecked, so it must be 1 to 12.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsDay(int year, int month, int day) {
    // The month's range is tested before DaysInMonth is called, which relies on it.
    return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool IsDay(std::int32_t day) { return day >= 0 && IsDay(day / 10000, day / 100 % 100, day % 100); }

std::optional<std::int32_t> ParseIsoDay(std::string_view text) {
    // The length comes first, since the separators and digits are then read by position.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    return DayOf(DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2));
}

std::string IsoDayText(std::int32_t day) {
    char text[16];
    // The remainder holds the year to four digits even for a day past 9999.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000 % 10000, day / 100 % 100, day % 100);
    return text;
}

// ---------------------------------------------------------------------------
// The record's date

std::optional<std::int32_t> ParseDayMonthYear(std::u16string_view date) {
    if (date.size() != 10 || date[2] != u'/' || date[5] != u'/') return std::nullopt;
    return DayOf(DigitsAt(date, 6, 4), DigitsAt(date, 3, 2), DigitsAt(date, 0, 2));
}

std::optional<std::int32_t> ParseMonthDayYear(std::u16string_view date) {
    if (date.size() != 10 || date[2] != u'/' || date[5] != u'/') return std::nullopt;
    return DayOf(DigitsAt(date, 6, 4), DigitsAt(date, 0, 2), DigitsAt(date, 3, 2));
}

std::optional<std::int32_t> DateKey(std::u16string_view date, DateOrder order) {
    // "03/04/2026" is 20260304 as month/day and 20260403 as day/month.
    return order == DateOrder::MonthDay ? ParseMonthDayYear(date) : ParseDayMonthYear(date);
}

// ---------------------------------------------------------------------------
// Day arithmetic

std::int64_t DayNumber(std::int32_t day) { return DaysFromCivil(day / 10000, day / 100 % 100, day % 100); }

std::int32_t DayOfNumber(std::int64_t number) {
    const Civil c = CivilFromDays(number);
    return static_cast<std::int32_t>(c.year * 10000 + c.month * 100 + c.day);
}

std::int64_t DaysBetween(std::int32_t from, std::int32_t to) { return DayNumber(to) - DayNumber(from); }

// Goes through day numbers because yyyymmdd has gaps: 20260131 and 1 give 20260201.
std::int32_t AddDays(std::int32_t day, std::int64_t days) { return DayOfNumber(DayNumber(day) + days); }

std::int64_t SpreadsheetDay(std::int32_t day) {
    const std::int64_t since = DaysBetween(19000101, day);
    // From 1 March 1900 on, one more: the system's 29 February 1900.
    return since + (day >= 19000301 ? 2 : 1);
}

std::int32_t MonthsAfter(std::int32_t day, int months) {
    // For 2026-08-31 and 6 the index is 7 + 6 = 13: one year on, month 2, and the day is cut from
    // 31 to 28. A negative index would give no valid month.
    const int index = day / 100 % 100 - 1 + months;  // months since January of the day's year
    const int y = day / 10000 + index / 12, m = index % 12 + 1;
    return y * 10000 + m * 100 + std::min(day % 100, DaysInMonth(y, m));
}

// ---------------------------------------------------------------------------
// ISO weeks and weekdays

int IsoWeekday(std::int32_t day) {
    if (!IsDay(day)) return 0;
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((DayNumber(day) + 3) % 7 + 7) % 7) + 1;
}

std::string IsoWeekName(std::int32_t day) {
    if (!IsDay(day)) return {};
    // The week belongs to the year of its Thursday.
    const std::int64_t thursday = DayNumber(day) + 4 - IsoWeekday(day);
    // 2024-12-31 is a Tuesday, so its Thursday is 2025-01-02: year 2025, and 1 / 7 + 1 is week 1.
    const std::int64_t year = CivilFromDays(thursday).year;
    const std::int64_t week = (thursday - DaysFromCivil(year, 1, 1)) / 7 + 1;
    char text[24];
    std::snprintf(text, sizeof text, "%04d-W%02d", static_cast<int>(year), static_cast<int>(week));
    return text;
}

}  // namespace quillet::calendar
