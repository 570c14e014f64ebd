// page_tally.h - a whole page of statistics counted in one pass over the
// records (Archive::TallyPage): the aggregate quillet_page_tally(instrument
// id, officer, mode, alcohol, date key, time) counts every group of the page,
// each test's QA reasons among them,
// as SQLite walks the filter's records (the index of the listed columns
// holds every one of these columns), so no record is sorted or handed out.
// Its memory grows with the number of groups, never with the records. For
// the archive's own statistics files only (statistics_sqlite.cpp).
#pragma once

#include "archive/quality_lookup.h"
#include "ledger/coverage.h"
#include "statistics/readings.h"
#include "statistics/tally.h"

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::archive {

// A record without a date key, among the days counted.
inline constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

// The covered days of each instrument by its id, read once from the ledger
// for a whole count: whether a record of an instrument on a day (kNoDay:
// none) is covered is then a binary search among its instrument's spans,
// which are in order and apart (CoverageIndex::CoveredDays). Read only once
// made, so the parts of a split tally share one.
class CoveredSpans {
public:
    // Nothing covered: every test counts as not covered.
    bool Empty() const { return m_spans.empty(); }
    void Add(std::int64_t instrumentId, std::vector<ledger::DaySpan> spans) {
        if (!spans.empty()) m_spans[instrumentId] = std::move(spans);
    }
    // The spans of `instrumentId`; null when none is covered.
    const std::vector<ledger::DaySpan>* Of(std::int64_t instrumentId) const {
        const auto found = m_spans.find(instrumentId);
        return found == m_spans.end() ? nullptr : &found->second;
    }
    static bool Uncovered(const std::vector<ledger::DaySpan>* spans, std::int64_t day) {
        return !spans || day == kNoDay || !ledger::DayInSpans(*spans, day);
    }

private:
    std::unordered_map<std::int64_t, std::vector<ledger::DaySpan>> m_spans;
};

inline constexpr std::size_t kNoWeekday = 0, kNoHour = 24;

// The hour of "hh:mm" (00-23, minutes 00-59), as the statistics read a time;
// kNoHour for any other time text.
std::size_t HourOfTime(std::string_view time);
// The ISO weekday (1 Monday ... 7 Sunday) of a date key yyyymmdd; kNoWeekday
// for kNoDay and for a key that is not a day.
std::size_t WeekdayOfDay(std::int64_t day);

// What every group counts.
struct Counts {
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};
    std::array<std::int64_t, statistics::kMaxThresholds> above{};
    std::int64_t uncovered = 0;
    statistics::QaCounts qa;

    void Add(const Counts& one) {
        tests += one.tests;
        for (std::size_t m = 0; m < 3; ++m) modes[m] += one.modes[m];
        for (std::size_t t = 0; t < statistics::kMaxThresholds; ++t) above[t] += one.above[t];
        uncovered += one.uncovered;
        // Most tests have no problem: their reasons add nothing.
        if (one.qa.problems) qa.Add(one.qa);
        else qa.counted = qa.counted || one.qa.counted;
    }

    // The counts as a row of the statistics' tables.
    statistics::TallyRow Row() const;
};

// The text of a value as stored (UTF-8), for the tallies' SQL functions;
// empty for NULL.
std::string_view StoredValueText(sqlite3_value* v);

// The hash of a group's text: FNV-1a, a few instructions a byte. The texts
// counted (officers, readings) are short, and the hash is taken for most
// records of a pass, where the standard library's is a tenth of its time.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        std::uint64_t h = 14695981039346656037ull;
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// One part of a page tally, counted by quillet_page_tally on one connection
// (PageTallyStep, PageTallyFinal); the parts of one page are merged into
// the first, which then gives the page's tallies (TalliesInto).
// Aligned to a cache line: the counters of the parts of a split tally
// stand side by side, each written with every record by its own thread.
class alignas(64) PageCounter {
public:
    // `covered` null: every test counts as not covered. Each test's QA
    // status comes from `qa` (quality_lookup.h), which every part shares.
    PageCounter(const std::vector<statistics::Threshold>& thresholds, const CoveredSpans* covered,
                const QaLookup* qa)
        : m_thresholds(thresholds), m_covered(covered), m_qa(qa) {}

    // One record: args as quillet_page_tally names them.
    void Step(sqlite3_value** args);
    // Adds the counts of `other` (another part of the same selection).
    void Merge(const PageCounter& other);
    // The counts as the page's tallies, the instruments named by their ids
    // in `identifiers`.
    void TalliesInto(const std::unordered_map<std::int64_t, std::u16string>& identifiers,
                     statistics::PageTallies& out) const;

    struct Reading {
        Counts counts;
        std::array<bool, statistics::kMaxThresholds> above{};
    };
    struct Day {
        Counts counts;
        std::size_t weekday = kNoWeekday;  // 1 Monday ... 7 Sunday
    };

    Counts all;
    TextMap<Reading> readings;
    std::unordered_map<std::int64_t, Day> days;  // by date key; kNoDay: none
    std::unordered_map<std::int64_t, Counts> instruments;  // by instrument id
    TextMap<Counts> officers;
    std::array<std::array<std::int64_t, kNoHour + 1>, 8> weekdayHours{};  // [weekday][hour]

private:
    Reading& ReadingOf(std::string_view text);
    void DayOf(std::int64_t key, const Counts& one);
    const std::vector<ledger::DaySpan>* SpansOf(std::int64_t id);
    Counts& InstrumentOf(std::int64_t id);
    Counts& OfficerOf(std::string_view text);

    const std::vector<statistics::Threshold>& m_thresholds;
    const CoveredSpans* m_covered;
    const QaLookup* m_qa;
    QaCursor m_qaCursor;
    const std::vector<ledger::DaySpan>* m_spans = nullptr;  // those of m_spansId, when m_spansHeld
    std::int64_t m_spansId = 0;
    bool m_spansHeld = false;
    Reading* m_reading = nullptr;
    std::string_view m_readingText;
    std::pair<const std::int64_t, Day>* m_day = nullptr;
    std::pair<const std::int64_t, Counts>* m_instrument = nullptr;
    std::pair<const std::string, Counts>* m_officer = nullptr;
};

// The step and the end of quillet_page_tally, whose user data is the
// PageCounter it counts into.
void PageTallyStep(sqlite3_context* context, int, sqlite3_value** args);
void PageTallyFinal(sqlite3_context* context);

}  // namespace quillet::archive
