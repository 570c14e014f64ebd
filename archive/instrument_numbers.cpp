// Each instrument's record numbers as runs, and its counts (see
// instrument_numbers.h).
#include "archive/instrument_numbers.h"

#include <algorithm>
#include <optional>

namespace quillet::archive {

using ledger::NumberRange;

namespace {

namespace sql {
// GapsBetweenRuns walks these rows once and compares neighbours, so it depends on their coming in
// ascending order.
constexpr const char* kRunsOf = "SELECT first, last FROM instrument_numbers WHERE instrument_id = ? ORDER BY first";
constexpr const char* kCountsOf = "SELECT records, last_id FROM instrument_records WHERE instrument_id = ?";
constexpr const char* kDropRuns = "DELETE FROM instrument_numbers WHERE instrument_id = ?";
constexpr const char* kAddRun = "INSERT INTO instrument_numbers(instrument_id, first, last) VALUES (?, ?, ?)";
// One statement serves an instrument's first batch and its later ones. The conflict clause needs
// instrument_id to be unique in the table, and it replaces the counts, so the caller must bind
// totals and not increments.
constexpr const char* kSetCounts =
    "INSERT INTO instrument_records(instrument_id, records, numbers, lowest, highest, last_id)"
    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(instrument_id) DO UPDATE SET records = excluded.records,"
    " numbers = excluded.numbers, lowest = excluded.lowest, highest = excluded.highest, last_id = excluded.last_id";
constexpr const char* kEveryNumber = "SELECT instrument_id, record_number, id FROM record";
constexpr const char* kEveryCount =
    "SELECT i.identifier, c.records, c.numbers, c.lowest, c.highest, c.last_id FROM instrument_records c"
    " JOIN instrument i ON i.id = c.instrument_id";
// Ordering by first within an instrument lets CheckInstrumentNumbers compare the collected list
// directly with what RunsOf builds.
constexpr const char* kEveryRun =
    "SELECT i.identifier, n.first, n.last FROM instrument_numbers n JOIN instrument i ON i.id = n.instrument_id"
    " ORDER BY n.instrument_id, n.first";
}  // namespace sql

// The runs of `runs` (ascending, apart) with `numbers` added.
std::vector<NumberRange> Merge(const std::vector<NumberRange>& runs, std::vector<std::int64_t> numbers) {
    // Old and new ranges go through one sort and one sweep. With runs 1-5 and 9-12 and the numbers
    // 6, 7, 8, the sorted list is 1-5, 6-8, 9-12, and each range touches the one before, leaving
    // the single run 1-12.
    std::vector<NumberRange> all = RunsOf(std::move(numbers));
    all.insert(all.end(), runs.begin(), runs.end());
    std::sort(all.begin(), all.end(), [](const NumberRange& a, const NumberRange& b) { return a.first < b.first; });
    std::vector<NumberRange> out;
    for (const NumberRange& r : all) {
        // The + 1 joins ranges that merely touch. The max matters when a range lies inside the
        // previous one: 3-3 after 1-10 must leave the end at 10.
        if (!out.empty() && r.first <= out.back().last + 1) out.back().last = std::max(out.back().last, r.last);
        else out.push_back(r);
    }
    return out;
}

// Gives the count of distinct numbers only because the runs never overlap: 1-5 and 9-12 give 5 + 4
// = 9.
std::int64_t CountOf(const std::vector<NumberRange>& runs) {
    std::int64_t n = 0;
    for (const NumberRange& r : runs) n += r.last - r.first + 1;
    return n;
}

// Replaces an instrument's runs and counts.
int Store(SqliteConnection& db, std::int64_t instrument, const std::vector<NumberRange>& runs, std::int64_t records,
          std::int64_t lastId) {
    // All three statements are prepared before the first one runs, so a preparation error returns
    // with the rows untouched. A failure after the delete leaves the runs partly written, which is
    // why the caller's transaction has to be rolled back then.
    Statement drop(db.get(), sql::kDropRuns);
    Statement add(db.get(), sql::kAddRun);
    Statement counts(db.get(), sql::kSetCounts);
    for (const Statement* s : {&drop, &add, &counts})
        if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
    // The old rows go first because a merge can swallow several of them; a 1-5 left beside a new
    // 1-12 would be counted twice.
    drop.Bind(1, instrument);
    if (int rc = drop.Step(); rc != SQLITE_DONE) return rc;
    for (const NumberRange& r : runs) {
        add.Bind(1, instrument);
        add.Bind(2, r.first);
        add.Bind(3, r.last);
        if (int rc = add.Step(); rc != SQLITE_DONE) return rc;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        add.Reset();
    }
    counts.Bind(1, instrument);
    counts.Bind(2, records);
    counts.Bind(3, CountOf(runs));
    // Without runs there is no lowest or highest, so both are stored as NULL, which stays distinct
    // from a record number 0.
    if (runs.empty()) {
        counts.BindNull(4);
        counts.BindNull(5);
    } else {
        counts.Bind(4, runs.front().first);
        counts.Bind(5, runs.back().last);
    }
    counts.Bind(6, lastId);
    const int rc = counts.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Writes a run of one number without a dash, as in "1-5, 7".
std::string RunsText(const std::vector<NumberRange>& runs) {
    std::string out;
    for (const NumberRange& r : runs) {
        if (!out.empty()) out += ", ";
        out += std::to_string(r.first);
        if (r.last != r.first) out += "-" + std::to_string(r.last);
    }
    return out.empty() ? "none" : out;
}

}  // namespace

// Sorts its own copy, then extends the last run while the next number repeats its end or follows
// it: 7, 3, 4, 4 becomes 3-4 and 7-7. An empty list gives no runs.
std::vector<NumberRange> RunsOf(std::vector<std::int64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<NumberRange> out;
    for (const std::int64_t n : numbers) {
        if (!out.empty() && n <= out.back().last + 1) out.back().last = std::max(out.back().last, n);
        else out.push_back({n, n});
    }
    return out;
}

// Runs 1-5 and 9-12 yield the gap 6-8. An instrument with one run or none yields nothing and still
// succeeds. After a failed step, `out` may hold the gaps found so far.
int GapsBetweenRuns(SqliteConnection& db, std::int64_t instrumentId, std::vector<NumberRange>& out) {
    out.clear();
    Statement runs(db.get(), sql::kRunsOf);
    if (runs.PrepareResult() != SQLITE_OK) return runs.PrepareResult();
    runs.Bind(1, instrumentId);
    std::optional<std::int64_t> previousLast;
    int rc;
    while ((rc = runs.Step()) == SQLITE_ROW) {
        const std::int64_t first = runs.Int(0), last = runs.Int(1);
        if (previousLast && first > *previousLast + 1) out.push_back({*previousLast + 1, first - 1});
        // Keeping the furthest end seen prevents a run nested in an earlier one from opening a
        // false gap.
        previousLast = previousLast ? std::max(*previousLast, last) : last;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Not repeatable: the same batch added twice leaves the runs as they were but raises the record
// count again. Adding 5 and 6 to a run 1-5 of 5 records gives the run 1-6, 6 numbers and 7
// records.
int AddInstrumentNumbers(SqliteConnection& db, const std::map<std::int64_t, AddedNumbers>& added) {
    Statement runsOf(db.get(), sql::kRunsOf);
    Statement countsOf(db.get(), sql::kCountsOf);
    for (const Statement* s : {&runsOf, &countsOf})
        if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
    for (const auto& [instrument, add] : added) {
        if (add.numbers.empty()) continue;
        std::vector<NumberRange> runs;
        runsOf.Bind(1, instrument);
        int rc;
        while ((rc = runsOf.Step()) == SQLITE_ROW) runs.push_back({runsOf.Int(0), runsOf.Int(1)});
        runsOf.Reset();
        if (rc != SQLITE_DONE) return rc;
        std::int64_t records = 0, lastId = 0;
        countsOf.Bind(1, instrument);
        rc = countsOf.Step();
        if (rc == SQLITE_ROW) {
            records = countsOf.Int(0);
            lastId = countsOf.Int(1);
        }
        // The query may still stand on its row here; the reset ends that read before Store writes
        // to the same table and frees the statement for the next instrument.
        countsOf.Reset();
        // SQLITE_DONE means no counts row yet, so the totals start from zero.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
        const std::vector<NumberRange> merged = Merge(runs, add.numbers);
        records += static_cast<std::int64_t>(add.numbers.size());
        if (rc = Store(db, instrument, merged, records, std::max(lastId, add.lastId)); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Expects both tables to be empty, since AddInstrumentNumbers adds to the counts it finds. Every
// record number is held in memory until the walk ends.
int FillInstrumentNumbers(SqliteConnection& db) {
    std::map<std::int64_t, AddedNumbers> all;
    {
        Statement s(db.get(), sql::kEveryNumber);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            AddedNumbers& a = all[s.Int(0)];
            a.numbers.push_back(s.Int(1));
            // The query sets no order, so the highest id has to be searched for.
            a.lastId = std::max(a.lastId, s.Int(2));
        }
        if (rc != SQLITE_DONE) return rc;
    }
    return AddInstrumentNumbers(db, all);
}

// Differences go into `problems`, after whatever it already holds; the result code tells only
// whether the tables could be read.
int CheckInstrumentNumbers(SqliteConnection& db, const std::map<std::string, FrameNumbers>& frames,
                           std::vector<std::string>& problems) {
    struct Kept {
        std::int64_t records = 0, numbers = 0, lastId = 0;
        std::optional<std::int64_t> lowest, highest;
        std::vector<NumberRange> runs;
        // Set only by a counts row, which tells an entry made by runs alone from one whose counts
        // are zero.
        bool counted = false;
    };
    std::map<std::string, Kept> kept;
    {
        Statement s(db.get(), sql::kEveryCount);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            Kept& k = kept[s.Text(0)];
            k.counted = true;
            k.records = s.Int(1);
            k.numbers = s.Int(2);
            if (!s.IsNull(3)) k.lowest = s.Int(3);
            if (!s.IsNull(4)) k.highest = s.Int(4);
            k.lastId = s.Int(5);
        }
        if (rc != SQLITE_DONE) return rc;
    }
    {
        Statement s(db.get(), sql::kEveryRun);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) kept[s.Text(0)].runs.push_back({s.Int(1), s.Int(2)});
        if (rc != SQLITE_DONE) return rc;
    }
    const auto differs = [&](const std::string& instrument, const std::string& what) {
        problems.push_back("the record numbers kept for instrument " + instrument + " differ from its records (" +
                           what + ")");
    };
    for (const auto& [instrument, f] : frames) {
        const auto it = kept.find(instrument);
        if (it == kept.end() || !it->second.counted) {
            differs(instrument, "none are kept");
            continue;
        }
        const Kept& k = it->second;
        const std::vector<NumberRange> runs = RunsOf(f.numbers);
        const std::int64_t records = static_cast<std::int64_t>(f.numbers.size());
        // The lists must match run for run, so 1-5 and 6-8 kept apart differ from 1-8. Counts are
        // compared only when the runs agree.
        if (k.runs != runs) differs(instrument, "held " + RunsText(runs) + ", kept " + RunsText(k.runs));
        else if (k.records != records || k.numbers != CountOf(runs) || k.lastId != f.lastId ||
                 k.lowest != std::optional(runs.front().first) || k.highest != std::optional(runs.back().last))
            differs(instrument, std::to_string(records) + " records up to record " + std::to_string(f.lastId) +
                                    ", kept " + std::to_string(k.records) + " up to " + std::to_string(k.lastId));
        kept.erase(it);
    }
    for (const auto& [instrument, k] : kept) differs(instrument, "kept for an instrument with no records");
    return SQLITE_OK;
}

}  // namespace quillet::archive
