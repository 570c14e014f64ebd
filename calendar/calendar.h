// calendar.h - every rule about days, in one place: ISO days ("YYYY-MM-DD"),
// the record's date read in day/month or month/day order, day arithmetic,
// ISO weeks and weekdays.
//
// The years: 1900 to 9999, in the Gregorian calendar. A day outside them is
// no day for any reader here: not on the command line, not in the ledger,
// not as a record's date. The ledger keeps its entries for good (a mistake
// is corrected by a new entry, never removed), so a year mistyped by
// centuries is refused before it is kept; and no record can fall before
// 1900, since the instrument sends two digits of the year and its dates are
// read as 20yy (device/frame.h).
//
// A day is held as yyyymmdd in an int32, as the archives' date keys are
// (20261216 is 16 December 2026): it sorts as the days do. A function that
// takes a day expects a real one (IsDay) unless it says otherwise; one
// that gives a day may give one past 9999-12-31 (AddDays, MonthsAfter),
// which IsDay then refuses. Nothing here reads the clock or the time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::calendar {

inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 9999;
// The last day of the last year, as yyyymmdd.
inline constexpr std::int32_t kLastDay = 99991231;

// --- days -------------------------------------------------------------------

// Whether year, month and day name a real day of the years above.
bool IsDay(int year, int month, int day);
// Whether `day` (yyyymmdd) is one.
bool IsDay(std::int32_t day);
// The days of `month` (1-12) in `year`.
int DaysInMonth(int year, int month);

// "YYYY-MM-DD" as yyyymmdd when it is a real day; none otherwise.
std::optional<std::int32_t> ParseIsoDay(std::string_view text);
// yyyymmdd as "YYYY-MM-DD".
std::string IsoDayText(std::int32_t day);

// --- the record's date --------------------------------------------------------

// How the instrument's date pairs are read: "dd/mm/yyyy" (the default) or
// "mm/dd/yyyy". A person's setting; it changes date filters and date sorts.
enum class DateOrder { DayMonth, MonthDay };

// The record's date text read as day/month/year: yyyymmdd when it is exactly
// two digits, "/", two digits, "/", four digits and a real day; none
// otherwise.
std::optional<std::int32_t> ParseDayMonthYear(std::u16string_view date);
// The same read as month/day/year.
std::optional<std::int32_t> ParseMonthDayYear(std::u16string_view date);
// The date key in the given order.
std::optional<std::int32_t> DateKey(std::u16string_view date, DateOrder order);

// --- day arithmetic -----------------------------------------------------------

// Days since 1970-01-01 (negative before it), and the day of such a number.
std::int64_t DayNumber(std::int32_t day);
std::int32_t DayOfNumber(std::int64_t number);
// Days from `from` to `to` (negative when `to` is earlier).
std::int64_t DaysBetween(std::int32_t from, std::int32_t to);
// The day `days` after `day` (before, when negative).
std::int32_t AddDays(std::int32_t day, std::int64_t days);
// The day's number in the 1900 date system of spreadsheets (Excel,
// LibreOffice, gnumeric): 1 for 1900-01-01, 61 for 1900-03-01 (the system
// counts a 29 February 1900 that never was, and reads its numbers so), and so
// on: the number a workbook stores for a date cell.
std::int64_t SpreadsheetDay(std::int32_t day);
// The same day `months` (0 or more) months later, or that month's last day
// when it has no such day (2026-08-31 and 6 give 2027-02-28).
std::int32_t MonthsAfter(std::int32_t day, int months);

// --- ISO weeks and weekdays ---------------------------------------------------

// 1 (Monday) to 7 (Sunday); 0 for what is not a day.
int IsoWeekday(std::int32_t day);
// The ISO 8601 week of `day`, "2025-W01": weeks begin on Monday and belong
// to the year of their Thursday, so 2024-12-31 is in 2025-W01 and
// 2021-01-01 in 2020-W53. Empty for what is not a day.
std::string IsoWeekName(std::int32_t day);

}  // namespace quillet::calendar
