// The plans SQLite makes for the statements the listings and the statistics
// build: every filter, every sort, every tally, a page near the top and one
// far down, each count and listing, as the window and quillet-cli ask them
// (Archive::ObservePlans hands over each statement with its plan).
//
// The rule held: a statement never reads the record table row by row - a
// scan of the table, or of an index whose entries send it to the table -
// where an index of the record table holds every column the statement reads
// of a record (SQLite's authorizer names those columns). Two reads of the
// table stay allowed: looking records up by their ids, and walking the
// table in its own order, archive order, where that is the order asked (a
// page that stops at its last row; the whole order a deep page comes
// from), which through an index would need every record sorted. And
// no tally the statistics count in one pass sorts the records: only the
// departments, which come from the records with details, are grouped by SQL.
//
// The archive holds three instruments of 3,000 records, some details and a
// ledger, enough for SQLite to plan as it does for a large file (it has no
// statistics of the file: its plans do not depend on the number of rows).
#include "archive/archive.h"
#include "archive_test_support.h"
#include "ledger/quality.h"
#include "statistics/readings.h"

#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

namespace quillet::archive::test {
namespace {

using statistics::TallyKey;

// The record table's columns the file computes as they are read (hidden 2:
// a virtual generated column).
std::set<std::string> ComputedColumns(sqlite3* db) {
    std::set<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_xinfo('record') WHERE hidden = 2", -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return out;
}

// The record table's indexes, each as the columns it holds (and the id).
// A column the file computes from another when read (date_key_md, from the
// date) counts as held by none: SQLite 3.40 reads the record to compute it,
// even through an index that holds it.
std::vector<std::set<std::string>> RecordIndexes(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* list = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_list('record')", -1, &list, nullptr), SQLITE_OK);
    while (sqlite3_step(list) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    std::vector<std::set<std::string>> indexes;
    for (const std::string& name : names) {
        std::set<std::string> columns = {"id"};
        sqlite3_stmt* info = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_xinfo(?) WHERE name IS NOT NULL", -1, &info,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(info, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(info) == SQLITE_ROW) columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)));
        sqlite3_finalize(info);
        for (const std::string& computed : ComputedColumns(db)) columns.erase(computed);
        indexes.push_back(std::move(columns));
    }
    return indexes;
}

// Stands in for the archive's own functions, so that a statement that calls
// them prepares on a connection of the test's (their bodies do not matter
// to what a statement reads).
void Stub(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

// The columns of the record table `sql` reads, as SQLite's authorizer is
// asked for them while the statement is prepared; "?" when it cannot be.
std::set<std::string> RecordColumnsRead(sqlite3* db, const std::string& sql) {
    static const std::regex kFunction("quillet_[a-z_]+");
    for (std::sregex_iterator it(sql.begin(), sql.end(), kFunction), end; it != end; ++it)
        sqlite3_create_function_v2(db, it->str().c_str(), -1, SQLITE_UTF8, nullptr, Stub, nullptr, nullptr, nullptr);
    std::set<std::string> columns;
    sqlite3_set_authorizer(
        db,
        [](void* out, int action, const char* table, const char* column, const char*, const char*) {
            if (action == SQLITE_READ && table && column && std::string_view(table) == "record")
                static_cast<std::set<std::string>*>(out)->insert(column[0] ? column : "id");
            return SQLITE_OK;
        },
        &columns);
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_finalize(s);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    if (rc != SQLITE_OK) return {"?"};
    return columns;
}

// What a step of the plan does with the record table (alias r).
enum class RecordStep { None, ByIndexAlone, ById, TableScan, ThroughIndex };
RecordStep StepOnRecord(std::string line) {
    line.erase(0, line.find_first_not_of(' '));
    static const std::regex kRecord("^(SCAN|SEARCH) (r|record)( |$)");
    if (!std::regex_search(line, kRecord)) return RecordStep::None;
    if (line.find("COVERING INDEX") != std::string::npos) return RecordStep::ByIndexAlone;
    if (line.find(" USING INDEX ") != std::string::npos) return RecordStep::ThroughIndex;
    // A search of the table itself goes by its key, the id (a record, a
    // range of ids, the last id).
    if (line.starts_with("SEARCH")) return RecordStep::ById;
    return RecordStep::TableScan;
}

struct Call {
    std::string name;
    std::function<void(Archive&)> run;
    bool tally = false;  // a tally counted in one pass (no sort of the records)
};

std::vector<std::pair<std::string, RecordFilter>> Filters() {
    std::vector<std::pair<std::string, RecordFilter>> filters;
    auto add = [&](std::string name, auto set) {
        RecordFilter f;
        set(f);
        filters.emplace_back(std::move(name), std::move(f));
    };
    add("no filter", [](RecordFilter&) {});
    add("an instrument", [](RecordFilter& f) { f.instruments = {u"AL000002"}; });
    add("two instruments", [](RecordFilter& f) { f.instruments = {u"AL000001", u"AL000003"}; });
    add("dates", [](RecordFilter& f) { f.fromDate = 20250301; f.toDate = 20250331; });
    add("from a date", [](RecordFilter& f) { f.fromDate = 20250601; });
    add("dates read month/day", [](RecordFilter& f) {
        f.fromDate = 20250301;
        f.toDate = 20250331;
        f.dateOrder = calendar::DateOrder::MonthDay;
    });
    add("an instrument's month", [](RecordFilter& f) {
        f.instruments = {u"AL000002"};
        f.fromDate = 20250301;
        f.toDate = 20250331;
    });
    add("refusals", [](RecordFilter& f) { f.mode = TestMode::Refusal; });
    add("active tests", [](RecordFilter& f) { f.mode = TestMode::Active; });
    add("above a threshold", [](RecordFilter& f) { f.above = statistics::ParseThreshold(u"0.25 mg/L"); });
    add("QA problems", [](RecordFilter& f) { f.qaProblems = ledger::kEveryQaReason; });
    add("an instrument's month with one QA reason", [](RecordFilter& f) {
        f.instruments = {u"AL000002"};
        f.fromDate = 20250301;
        f.toDate = 20250331;
        f.qaProblems = ledger::QaBit(ledger::QaReason::NoCalibration);
    });
    add("refusals above a threshold with QA problems, read month/day", [](RecordFilter& f) {
        f.mode = TestMode::Refusal;
        f.above = statistics::ParseThreshold(u"0.25 mg/L");
        f.qaProblems = ledger::kEveryQaReason;
        f.dateOrder = calendar::DateOrder::MonthDay;
    });
    add("a search", [](RecordFilter& f) { f.search = u"p0004"; });
    add("a licence", [](RecordFilter& f) { f.license = u"DL00055433"; });
    add("a download", [](RecordFilter& f) { f.downloadId = 2; });
    add("after an id", [](RecordFilter& f) { f.afterId = 4000; });
    add("a search and this record too", [](RecordFilter& f) {
        f.search = u"p0004";
        f.alsoId = 17;
    });
    add("not covered", [](RecordFilter& f) { f.notCovered = true; });
    add("an instrument not covered", [](RecordFilter& f) {
        f.instruments = {u"AL000001"};
        f.notCovered = true;
    });
    add("a month not covered, read month/day", [](RecordFilter& f) {
        f.fromDate = 20250301;
        f.toDate = 20250331;
        f.dateOrder = calendar::DateOrder::MonthDay;
        f.notCovered = true;
    });
    return filters;
}

constexpr SortKey kSorts[] = {SortKey::Standard, SortKey::ArchiveOrder, SortKey::Instrument, SortKey::RecordNumber,
                              SortKey::Date,     SortKey::Time,         SortKey::Mode,       SortKey::Alcohol,
                              SortKey::License,  SortKey::Officer,      SortKey::ArchivedAt, SortKey::Name,
                              SortKey::Address,  SortKey::Place,        SortKey::Plate,      SortKey::Department};
constexpr TallyKey kTallies[] = {TallyKey::All,        TallyKey::Day,     TallyKey::Hour, TallyKey::WeekdayHour,
                                 TallyKey::Instrument, TallyKey::Officer, TallyKey::Mode, TallyKey::Reading,
                                 TallyKey::Department};

std::vector<Call> Calls() {
    std::vector<Call> calls;
    const auto each = [](const ArchivedRecord&) { return true; };
    for (const auto& [name, filter] : Filters()) {
        calls.push_back({name + ": count", [f = filter](Archive& a) {
                             std::int64_t n = 0;
                             EXPECT_TRUE(a.Count(f, n).Ok());
                         }});
        calls.push_back({name + ": the whole listing", [f = filter, each](Archive& a) {
                             EXPECT_TRUE(a.ForEach({.filter = f}, each).Ok());
                         }});
        calls.push_back({name + ": the whole export", [f = filter](Archive& a) {
                             EXPECT_TRUE(a.ForEachText({.filter = f, .sort = SortKey::ArchiveOrder},
                                                       [](const RecordTextView&) { return true; })
                                             .Ok());
                         }});
        for (const SortKey sort : kSorts)
            for (const bool descending : {false, true})
                for (const std::size_t offset : {std::size_t{0}, std::size_t{2500}}) {
                    const std::string page = ": a page " + std::string(offset ? "far down" : "at the top") +
                                             ", sort " + std::to_string(static_cast<int>(sort)) +
                                             (descending ? " descending" : "");
                    calls.push_back({name + page, [f = filter, sort, descending, offset, each](Archive& a) {
                                         EXPECT_TRUE(a.ForEach({.filter = f, .sort = sort, .descending = descending,
                                                                .offset = offset, .limit = 50},
                                                               each)
                                                         .Ok());
                                     }});
                }
        for (const TallyKey key : kTallies)
            for (const bool above : {false, true})
                calls.push_back({name + ": tally " + std::to_string(static_cast<int>(key)) + (above ? ", above" : ""),
                                 [f = filter, key, above](Archive& a) {
                                     statistics::AboveTexts texts;
                                     if (above) texts = {{u"0.300 mg/L", u"0.500 mg/L"}};
                                     TallyQuery query;
                                     query.filter = f;
                                     query.key = key;
                                     query.aboveTexts = texts;
                                     std::vector<statistics::TallyRow> rows;
                                     EXPECT_TRUE(a.Tally(query, rows).Ok());
                                 },
                                 key != TallyKey::Department});
        calls.push_back({name + ": the page of statistics",
                         [f = filter](Archive& a) {
                             statistics::PageTallies page;
                             const std::vector<statistics::Threshold> thresholds = {
                                 *statistics::ParseThreshold(u"0.25 mg/L")};
                             TallyQuery query;
                             query.filter = f;
                             EXPECT_TRUE(a.TallyPage(query, thresholds, page).Ok());
                         },
                         true});
    }
    calls.push_back({"an instrument's gaps", [](Archive& a) {
                         std::vector<ledger::NumberRange> gaps;
                         EXPECT_TRUE(a.InstrumentGaps(u"AL000002", gaps).Ok());
                     }});
    calls.push_back({"an instrument's completeness", [](Archive& a) {
                         ledger::Completeness c;
                         EXPECT_TRUE(a.InstrumentCompleteness(u"AL000002", calendar::DateOrder::DayMonth, c).Ok());
                     }});
    calls.push_back({"the instruments' overview", [](Archive& a) {
                         std::vector<ledger::InstrumentOverviewRow> rows;
                         EXPECT_TRUE(a.Overview(calendar::DateOrder::DayMonth, 20260101, 14, rows).Ok());
                     }});
    calls.push_back({"the instruments", [](Archive& a) {
                         std::vector<InstrumentSummary> out;
                         EXPECT_TRUE(a.Instruments(out).Ok());
                     }});
    return calls;
}

class QueryPlans : public ::testing::Test {
protected:
    void SetUp() override {
        file = tmp.path() / "a.sqlite";
        auto writer = OpenOrFail(file);
        ASSERT_TRUE(writer);
        // Numbers from 1, 3,000 of each instrument: dates over a year, every
        // mode, repeated officers and readings.
        for (const char* id : {"AL000001", "AL000002", "AL000003"}) AddAll(*writer, MakeSampleFrames(3000, id));
        bool changed = false;
        for (std::int64_t record : {5, 17, 3005, 6100})
            ASSERT_TRUE(writer->SaveDetails(record, {u"Anna", u"Polna 3", u"A1", u"EL 4821K", u"WRD"}, u"anna", changed)
                            .Ok());
        ledger::LedgerEntry e;
        e.instrument = u"AL000001";
        e.certificate = u"C-1";
        e.date = 20250101;
        e.until = 20250630;
        std::int64_t id = 0;
        ASSERT_TRUE(writer->AddLedgerEntry(e, {}, id).Ok());
        archive = OpenOrFail(file, OpenMode::ReadOnly);
        ASSERT_TRUE(archive);
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &scratch, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        indexes = RecordIndexes(scratch);
        ASSERT_GE(indexes.size(), 3u);
    }
    void TearDown() override { sqlite3_close(scratch); }

    // Whether one index of the record table holds every column in `columns`.
    bool Covered(const std::set<std::string>& columns) const {
        if (columns.count("?")) return false;
        for (const std::set<std::string>& index : indexes)
            if (std::includes(index.begin(), index.end(), columns.begin(), columns.end())) return true;
        return false;
    }

    TempFolder tmp;
    std::filesystem::path file;
    std::unique_ptr<Archive> archive;
    sqlite3* scratch = nullptr;
    std::vector<std::set<std::string>> indexes;
};

TEST_F(QueryPlans, NoStatementReadsTheRecordsWhereAnIndexHoldsWhatItReads) {
    std::mutex mutex;
    std::vector<QueryPlan> plans;
    archive->ObservePlans([&](const QueryPlan& plan) {
        std::lock_guard lock(mutex);  // the parts of a split count run on threads of their own
        plans.push_back(plan);
    });
    std::size_t statements = 0, covered = 0, tallies = 0;
    std::vector<std::string> faults;
    for (const Call& call : Calls()) {
        plans.clear();
        call.run(*archive);
        std::set<std::string> seen;  // a page reads its rows one statement at a time: each once
        for (const QueryPlan& plan : plans) {
            if (!seen.insert(plan.sql).second) continue;
            std::vector<RecordStep> steps;
            for (const std::string& line : plan.steps) steps.push_back(StepOnRecord(line));
            if (std::all_of(steps.begin(), steps.end(), [](RecordStep s) { return s == RecordStep::None; })) continue;
            ++statements;
            std::ostringstream plainPlan;
            for (const std::string& line : plan.steps) plainPlan << "\n    " << line;
            const std::string where = call.name + ":\n  " + plan.sql + plainPlan.str();
            // The table walked in the order asked (archive order: a page that
            // stops at its last row, or the whole order), with no sort.
            const bool walksById = std::none_of(plan.steps.begin(), plan.steps.end(), [](const std::string& line) {
                return line.find("TEMP B-TREE") != std::string::npos;
            });
            if (Covered(RecordColumnsRead(scratch, plan.sql))) {
                ++covered;
                for (const RecordStep s : steps)
                    if (s == RecordStep::ThroughIndex || (s == RecordStep::TableScan && !walksById))
                        faults.push_back("reads the records where an index holds what it reads: " + where);
            }
            if (call.tally) {
                ++tallies;
                for (const std::string& line : plan.steps)
                    if (line.find("TEMP B-TREE") != std::string::npos)
                        faults.push_back("a tally counted in one pass sorts: " + where);
            }
        }
    }
    archive->ObservePlans({});
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    // The calls did reach SQLite, and the rule was put to most statements.
    EXPECT_GT(statements, 1000u);
    EXPECT_GT(covered, statements / 2);
    EXPECT_GT(tallies, 200u);
    std::printf("%zu statements of %zu calls, %zu of them with an index that holds what they read, %zu tallies\n",
                statements, Calls().size(), covered, tallies);
}

// The rule itself: the plans of a few statements it must and must not pass.
TEST_F(QueryPlans, TheRuleTellsAScanOfTheRecordsFromAWalkOfAnIndex) {
    struct Case {
        const char* sql;
        bool covered;
        RecordStep step;
    } cases[] = {
        // The join first: SQLite walks an index without the mode and reads every record.
        {"SELECT i.identifier, count(*), sum(r.mode = 0) FROM record r JOIN instrument i ON i.id = r.instrument_id"
         " GROUP BY r.instrument_id",
         true, RecordStep::ThroughIndex},
        {"SELECT r.instrument_id, count(*), sum(r.mode = 0) FROM record r GROUP BY r.instrument_id", true,
         RecordStep::ByIndexAlone},
        {"SELECT count(*) FROM record r WHERE r.download_id = 2", false, RecordStep::TableScan},
        {"SELECT r.frame FROM record r WHERE r.id = 7", false, RecordStep::ById},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Covered(RecordColumnsRead(scratch, c.sql)), c.covered);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(scratch, (std::string("EXPLAIN QUERY PLAN ") + c.sql).c_str(), -1, &s, nullptr),
                  SQLITE_OK);
        std::vector<RecordStep> steps;
        while (sqlite3_step(s) == SQLITE_ROW)
            if (const RecordStep step = StepOnRecord(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
                step != RecordStep::None)
                steps.push_back(step);
        sqlite3_finalize(s);
        EXPECT_EQ(steps, std::vector<RecordStep>{c.step});
    }
}

}  // namespace
}  // namespace quillet::archive::test
