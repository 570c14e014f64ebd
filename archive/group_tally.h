// group_tally.h - one tally (statistics/tally.h) counted in one pass over
// the records (Archive::Tally): the aggregate quillet_group_tally(instrument
// id, officer, mode, alcohol, date key, time) counts the groups of one key,
// each test's QA reasons among them, as SQLite walks the filter's records through the index of the listed
// columns, which holds every one of these columns. A GROUP BY of the same
// groups would sort a million records first whenever the groups are not in
// the index's order (officers, hours, weekdays, modes, readings), and test
// each record's day against the ledger in SQL; here each record is one
// look-up of its group, and its instrument's covered days are found once
// per run of the instrument. Its memory grows with the groups, never with
// the records. For the archive's own statistics files only
// (statistics_sqlite.cpp); departments, which come from the details, are
// counted by SQL.
#pragma once

#include "archive/page_tally.h"
#include "archive/quality_lookup.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillet::archive {

// The alcohol texts above each threshold (statistics::AboveTexts), as sets
// that one pass reads on every thread.
class AboveTextSets {
public:
    explicit AboveTextSets(const statistics::AboveTexts& texts);
    std::size_t Count() const { return m_sets.size(); }
    // Whether `alcohol` is above each threshold (false past Count()).
    std::array<bool, statistics::kMaxThresholds> Above(std::string_view alcohol) const;

private:
    std::vector<std::unordered_set<std::string, TextHash, std::equal_to<>>> m_sets;
};

// The counts of one tally, by `key`, in one part of a pass; the parts of one
// tally are merged into the first (Merge), which then gives the rows
// (RowsInto). Aligned to a cache line: the counters of a split pass stand
// side by side, each written with every record by its own thread.
class alignas(64) GroupCounter {
public:
    // `above`, `covered` and `qa` outlive the counter; `covered` null: every
    // test counts as not covered. Each test's QA reasons come from `qa`
    // (quality_lookup.h), which every part shares; null: none are counted
    // (the rows' qa stays uncounted).
    GroupCounter(statistics::TallyKey key, const AboveTextSets& above, const CoveredSpans* covered,
                 const QaLookup* qa);

    // The call of quillet_group_tally that counts `key` (the columns it
    // needs, NULL for the others; `dateKey` the date key column of the
    // filter's date order): "quillet_group_tally(r.instrument_id, ...)".
    // The QA reasons of a test need its officer and day.
    static std::string Call(statistics::TallyKey key, std::string_view dateKey, bool aboveCounted, bool eachCovered,
                            bool qaCounted);

    // One record: args as quillet_group_tally names them.
    void Step(sqlite3_value** args);
    void Merge(const GroupCounter& other);
    // One row per group with tests, in no particular order; the instruments
    // named by their ids in `identifiers`.
    void RowsInto(const std::unordered_map<std::int64_t, std::u16string>& identifiers,
                  std::vector<statistics::TallyRow>& out) const;

private:
    Counts& GroupOf(sqlite3_value** args);
    const std::vector<ledger::DaySpan>* SpansOf(std::int64_t id);
    const std::array<bool, statistics::kMaxThresholds>& AboveOf(std::string_view alcohol);

    statistics::TallyKey m_key;
    const AboveTextSets& m_above;
    const CoveredSpans* m_covered;
    const QaLookup* m_qa;
    QaCursor m_qaCursor;  // this counter's own: each part counts on a thread of its own

    // Groups by number (instrument id, date key) or by text (officer,
    // reading), the last one found kept at hand: the index hands records
    // over by instrument and day, so the same group often comes again.
    std::unordered_map<std::int64_t, Counts> m_byNumber;
    TextMap<Counts> m_byText;
    // Groups of a few slots: the hours (kNoHour + 1), weekday and hour
    // ((kNoWeekday..7) x hours), the three modes, or the one of All.
    std::vector<Counts> m_slots;
    std::pair<const std::int64_t, Counts>* m_number = nullptr;
    std::pair<const std::string, Counts>* m_text = nullptr;

    const std::vector<ledger::DaySpan>* m_spans = nullptr;  // those of m_spansId, when m_spansHeld
    std::int64_t m_spansId = 0;
    bool m_spansHeld = false;
    TextMap<std::array<bool, statistics::kMaxThresholds>> m_aboveOf;  // per alcohol text seen
    std::pair<const std::string, std::array<bool, statistics::kMaxThresholds>>* m_lastAbove = nullptr;
    std::int64_t m_weekdayDay = kNoDay;  // the day m_weekday is of
    std::size_t m_weekday = kNoWeekday;
};

// The step and the end of quillet_group_tally, whose user data is the
// GroupCounter it counts into.
void GroupTallyStep(sqlite3_context* context, int, sqlite3_value** args);
void GroupTallyFinal(sqlite3_context* context);

}  // namespace quillet::archive
