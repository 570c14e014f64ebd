// The local archive's statistics: Archive::Tally (one pass, group_tally.h;
// departments by the statement of statistics_sqlite.h) and Archive::TallyPage
// (one pass, page_tally.h) over the listing's own filter terms, each pass
// split into parts as PageTallySplit says; and the local TallySource
// (statistics_source.h).
#include "archive/statistics_sqlite.h"

#include "archive/archive_impl.h"
#include "archive/group_tally.h"
#include "archive/listing.h"
#include "archive/page_tally.h"
#include "archive/quality_lookup.h"
#include "calendar/calendar.h"
#include "ledger/coverage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace quillet::archive {

using statistics::PageTallies;
using statistics::TallyKey;
using statistics::TallyRow;
using statistics::Threshold;

namespace {

// What a department's row counts: its tests, those of each mode, those no
// valid calibration covered (kUncoveredCount, "%1" the date key column; or
// kAllUncovered), and (one column per threshold) those whose reading is in
// that threshold's list.
constexpr std::string_view kCounts =
    "count(*), sum(r.mode = 0), sum(r.mode = 1), sum(r.mode NOT IN (0, 1)), ";
constexpr std::string_view kUncoveredCount = "sum(quillet_stat_uncovered(r.instrument_id, %1))";
// Every test is not covered: the ledger covers no day, or the filter keeps
// only the tests not covered.
constexpr std::string_view kAllUncovered = "count(*)";
constexpr const char* kUncoveredFunction = "quillet_stat_uncovered";
constexpr std::string_view kAboveCount = ", sum(r.alcohol IN (SELECT value FROM json_each(?)))";

// Departments come from the details: only records that have one are read.
constexpr std::string_view kFromDetails = " FROM subject_details d JOIN record r ON r.id = d.record_id";
constexpr std::string_view kHasDepartment = "d.department <> ''";

std::u16string Text(sqlite3_stmt* s, int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? Utf16Text(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))))
             : std::u16string();
}

// ---------------------------------------------------------------------------
// What a count reads beside the records: the instruments, and the covered
// days that tell the tests not covered

constexpr std::string_view kInstrumentIdentifiers = "SELECT id, identifier, NULL FROM instrument ORDER BY id";
// With the records of each, as the archive keeps them (from version 5).
constexpr std::string_view kInstrumentRecords =
    "SELECT i.id, i.identifier, coalesce(c.records, 0) FROM instrument i"
    " LEFT JOIN instrument_records c ON c.instrument_id = i.id ORDER BY i.id";
constexpr int kInstrumentRecordsVersion = 5;

struct Instrument {
    std::int64_t id = 0;
    std::u16string identifier;
    std::int64_t records = 0;
};

// quillet_stat_uncovered(instrument id, date key): 1 for a test not
// covered, 0 for one covered; given to a connection for one statement.
void UncoveredCall(sqlite3_context* context, int, sqlite3_value** args) {
    const auto& spans = *static_cast<const CoveredSpans*>(sqlite3_user_data(context));
    const std::int64_t day = sqlite3_value_type(args[1]) == SQLITE_NULL ? kNoDay : sqlite3_value_int64(args[1]);
    sqlite3_result_int(context, CoveredSpans::Uncovered(spans.Of(sqlite3_value_int64(args[0])), day) ? 1 : 0);
}

// The archive's instruments: id, identifier and, from version 5, records.
ArchiveStatus ReadInstruments(Archive::Impl& m, std::vector<Instrument>& out) {
    out.clear();
    return m.db.EachRow(m.version >= kInstrumentRecordsVersion ? kInstrumentRecords : kInstrumentIdentifiers, {},
                        [&](const Statement& s) {
                            out.push_back({sqlite3_column_int64(s.get(), 0), Text(s.get(), 1),
                                           sqlite3_column_int64(s.get(), 2)});
                            return true;
                        });
}

// What a count needs to tell the tests not covered: its filter with the
// covered days a "not covered" filter leaves out, and otherwise the covered
// days of every instrument by its id (`each` then says whether any day is
// covered at all; when none is, or the filter keeps only tests not covered,
// every test counts as not covered). The ledger is read once.
ArchiveStatus CoverageFor(Archive& archive, const std::vector<Instrument>& instruments, RecordFilter& filter,
                          CoveredSpans& spans, bool& each) {
    each = false;
    if (filter.notCovered) return FillCoveredDays(archive, filter);
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return s;
    for (const Instrument& i : instruments) spans.Add(i.id, coverage.CoveredDays(i.identifier));
    each = !spans.Empty();
    return {};
}

constexpr int kScalarFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
constexpr int kAggregateFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;

// The refusal of a station (a desk's archive has none).
ArchiveStatus NoStations(const Archive::Impl& m) { return RefuseStation(m); }

// ---------------------------------------------------------------------------
// A pass in parts (PageTallySplit), each part counted by one aggregate
// function (quillet_page_tally, page_tally.h; quillet_group_tally,
// group_tally.h) on a connection of its own

constexpr const char* kPageTallyFunction = "quillet_page_tally";
constexpr std::string_view kPageTallyCall = "quillet_page_tally(r.instrument_id, r.officer, r.mode, r.alcohol, ";
constexpr const char* kGroupTallyFunction = "quillet_group_tally";
// The bounds of a part: the range of the leading column of the index of
// the listed columns, so that each part walks its own stretch of it.
constexpr const char* kPartFrom = "r.instrument_id >= ?";
constexpr const char* kPartBefore = "r.instrument_id < ?";

// Where the parts of a split tally begin: the first instrument id of each
// part but the first (the first part has no lower bound and the last no
// upper one, so the parts hold every record between them, each once).
// Empty: not split.
std::vector<std::int64_t> PartStarts(const RecordFilter& filter, const std::vector<Instrument>& instruments,
                                     const PageTallySplit& split) {
    if (!filter.search.empty() || !filter.license.empty() || filter.downloadId || filter.afterId) return {};
    std::vector<const Instrument*> walked;
    std::int64_t total = 0;
    for (const Instrument& i : instruments) {
        const bool named = filter.instruments.empty() || std::find(filter.instruments.begin(), filter.instruments.end(),
                                                                   i.identifier) != filter.instruments.end();
        if (!named || i.records <= 0) continue;
        walked.push_back(&i);
        total += i.records;
    }
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t automatic =
        std::min<std::size_t>(processors, static_cast<std::size_t>(std::max<std::int64_t>(1, total / std::max<std::int64_t>(1, split.perPart))));
    const std::size_t parts = std::min<std::size_t>(walked.size(), split.parts ? split.parts : automatic);
    if (total <= split.above || parts < 2) return {};
    // A part ends before the instrument whose middle lies past the records
    // of as many parts' shares as there are parts so far.
    std::vector<std::int64_t> starts;
    std::int64_t sofar = 0;
    for (std::size_t k = 0; k + 1 < walked.size() && starts.size() + 1 < parts; ++k) {
        sofar += walked[k]->records;
        const auto share = static_cast<std::int64_t>((starts.size() + 1) * static_cast<std::size_t>(total) / parts);
        if (sofar + walked[k + 1]->records / 2 >= share) starts.push_back(walked[k + 1]->id);
    }
    return starts;
}

// Stops every part of the pass counting now, and those about to begin.
void InterruptParts(Archive::Impl::TallyParts& parts) {
    std::lock_guard lock(parts.mutex);
    parts.interrupted = true;
    for (sqlite3* db : parts.counting) sqlite3_interrupt(db);
}

// Runs `countPart(k)` for every part k, part 0 on this thread and every
// other on a thread of its own. A part that fails stops the others (the
// whole tally has failed); the failure of the first part that failed, in
// the order of the parts.
ArchiveStatus CountSideBySide(Archive::Impl::TallyParts& parts, std::size_t count,
                              const std::function<ArchiveStatus(std::size_t)>& countPart) {
    std::vector<ArchiveStatus> statuses(count);
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < count; ++k)
            threads.emplace_back([&, k] {
                statuses[k] = countPart(k);
                if (!statuses[k].Ok()) InterruptParts(parts);
            });
        statuses[0] = countPart(0);
        if (!statuses[0].Ok()) InterruptParts(parts);
    }
    for (const ArchiveStatus& s : statuses)
        if (!s.Ok()) return s;
    return {};
}

// The aggregate a pass counts with, and the counter of one part it counts
// into (its user data).
struct PassFunction {
    const char* name;
    StatementFunction::Call step;
    StatementFunction::Final final;
    void* counter;
};

// Counts one part of a pass on the connection of `m` by `call` (the
// aggregate's call over the columns of alias r): the records of `filter`
// from instrument id `from` on and before `before` (none: no bound). A part
// about to begin after an interrupt fails as a statement sqlite3_interrupt
// stops.
ArchiveStatus CountPart(Archive::Impl& m, Archive::Impl::TallyParts& parts, const RecordFilter& filter,
                        std::optional<std::int64_t> from, std::optional<std::int64_t> before,
                        const std::string& call, const PassFunction& function) {
    std::vector<Binding> binds;
    std::vector<std::string> terms = FilterTerms(m, filter, binds);
    if (from) {
        terms.emplace_back(kPartFrom);
        binds.emplace_back(*from);
    }
    if (before) {
        terms.emplace_back(kPartBefore);
        binds.emplace_back(*before);
    }
    const std::string sql = "SELECT " + call + " FROM record r" + WhereClause(terms);
    sqlite3* db = m.db.get();
    {
        std::lock_guard lock(parts.mutex);
        if (parts.interrupted) {
            ArchiveStatus stopped = m.db.Failure(ArchiveError::Io, 0, "read");
            stopped.sqliteCode = SQLITE_INTERRUPT;
            stopped.message.pop_back();
            stopped.message += std::string(" (") + sqlite3_errstr(SQLITE_INTERRUPT) + ").";
            return stopped;
        }
        parts.counting.push_back(db);
    }
    ArchiveStatus result;
    {
        // The function lives only for this statement: it points at the part's counter.
        StatementFunction tally(db);
        if (!tally.Give(function.name, 6, kAggregateFlags, function.counter, nullptr, function.step, function.final))
            result = m.db.Failure(ArchiveError::Io, sqlite3_errcode(db), "read");
        else
            result = m.db.EachRow(sql, binds, [](const Statement&) { return true; });
    }
    std::lock_guard lock(parts.mutex);
    std::erase(parts.counting, db);
    return result;
}

std::unordered_map<std::int64_t, std::u16string> IdentifiersOf(const std::vector<Instrument>& instruments) {
    std::unordered_map<std::int64_t, std::u16string> out;
    for (const Instrument& i : instruments) out[i.id] = i.identifier;
    return out;
}

}  // namespace

std::string DepartmentTallySql(std::string_view dateKey, std::size_t thresholds, std::string_view where,
                               bool hasDetails, bool eachUncovered) {
    if (!hasDetails) return "SELECT NULL WHERE 0";  // no details before version 2
    std::string counts(kCounts);
    if (eachUncovered) {
        std::string uncovered(kUncoveredCount);
        uncovered.replace(uncovered.find("%1"), 2, dateKey);
        counts += uncovered;
    } else {
        counts += kAllUncovered;
    }
    for (std::size_t t = 0; t < thresholds; ++t) counts += kAboveCount;
    // Each test's QA reasons (quality_lookup.h): the function of every
    // connection of the archive, over the lookup made ready for the count.
    counts += std::string(", ") + kQaCountsFunction + "(r.instrument_id, " + std::string(dateKey) + ", r.officer)";
    const std::string department = std::string(where.empty() ? " WHERE " : " AND ") + std::string(kHasDepartment);
    return "SELECT d.department, " + counts + std::string(kFromDetails) + std::string(where) + department +
           " GROUP BY d.department";
}

TallyRow ReadDepartmentRow(sqlite3_stmt* s, std::size_t thresholds) {
    TallyRow row;
    row.text = Text(s, 0);
    row.tests = sqlite3_column_int64(s, 1);
    for (int m = 0; m < 3; ++m) row.modes[static_cast<std::size_t>(m)] = sqlite3_column_int64(s, 2 + m);
    row.uncovered = sqlite3_column_int64(s, 5);
    for (std::size_t t = 0; t < thresholds && t < statistics::kMaxThresholds; ++t)
        row.above[t] = sqlite3_column_int64(s, 6 + static_cast<int>(t));
    const int qa = 6 + static_cast<int>(thresholds);
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, qa));
    row.qa = QaCountsOfBlob({blob, blob ? static_cast<std::size_t>(sqlite3_column_bytes(s, qa)) : 0});
    return row;
}

std::string JsonTextList(const std::vector<std::u16string>& texts) {
    std::string out = "[";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k) out += ',';
        out += '"';
        for (char c : Utf8Text(texts[k])) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (b < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

Archive::Impl* Archive::PartConnection(std::size_t part, ArchiveStatus& status) {
    if (part == 0) return m_impl.get();
    std::unique_ptr<Archive>& own = m_impl->tallyParts.connections[part - 1];
    if (!own) {
        own = Archive::Open(m_impl->db.File(), OpenMode::ReadOnly, status);
        if (!own) return nullptr;
        own->m_impl->db.ObservePlans(m_impl->db.PlanObserver());
    }
    return own->m_impl.get();
}

namespace {

// Counts a pass in the parts `starts` gives (PartStarts), part k into
// counters[k] by `function` (its counter set per part), on the connection
// `connection(k)` gives (Archive::PartConnection).
template <class Counter>
ArchiveStatus CountPass(Archive::Impl& m, const std::function<Archive::Impl*(std::size_t, ArchiveStatus&)>& connection,
                        const RecordFilter& filter, const std::vector<std::int64_t>& starts, const std::string& call,
                        PassFunction function, std::vector<Counter>& counters) {
    Archive::Impl::TallyParts& parts = m.tallyParts;
    {
        std::lock_guard lock(parts.mutex);
        parts.interrupted = false;
    }
    const std::size_t count = starts.size() + 1;
    // Taken before the parts begin: part 0's statement reads m's own.
    const std::shared_ptr<const QaLookup> qa = m.qaLookup;
    // Each part's connection is opened (the first time) by the part's own
    // thread, in a slot of its own.
    if (parts.connections.size() + 1 < count) parts.connections.resize(count - 1);
    return CountSideBySide(parts, count, [&](std::size_t k) {
        ArchiveStatus opened;
        Archive::Impl* impl = connection(k, opened);
        if (!impl) return opened;
        if (impl != &m) {
            // The part's connection reads the same statuses as this one (a
            // filter's QA term asks its own connection's lookup).
            impl->qaLookup = qa;
            impl->qaCursor = {};
        }
        const std::optional<std::int64_t> from = k > 0 ? std::optional(starts[k - 1]) : std::nullopt;
        const std::optional<std::int64_t> before = k + 1 < count ? std::optional(starts[k]) : std::nullopt;
        PassFunction own = function;
        own.counter = &counters[k];
        return CountPart(*impl, parts, filter, from, before, call, own);
    });
}

}  // namespace

ArchiveStatus Archive::Tally(const TallyQuery& query, std::vector<TallyRow>& out) {
    return Tally(query, out, PageTallySplit{});
}

ArchiveStatus Archive::Tally(const TallyQuery& query, std::vector<TallyRow>& out, const PageTallySplit& split) {
    out.clear();
    Impl& m = *m_impl;
    if (!query.station.empty()) return NoStations(m);
    const std::size_t thresholds = std::min(query.aboveTexts.size(), statistics::kMaxThresholds);
    RecordFilter filter = query.filter;
    std::vector<Instrument> instruments;
    if (ArchiveStatus s = ReadInstruments(m, instruments); !s.Ok()) return s;
    CoveredSpans spans;
    bool each = false;
    if (ArchiveStatus s = CoverageFor(*this, instruments, filter, spans, each); !s.Ok()) return s;
    if (ArchiveStatus s = ReadyQuality(m, filter.quality); !s.Ok()) return s;
    const std::string dateKey = DateKeyColumn(m, query.filter.dateOrder);
    sqlite3* db = m.db.get();

    if (query.key == TallyKey::Department) {
        // The lists come first: their parameters stand in the select list,
        // before the filter's in its WHERE.
        std::vector<Binding> binds;
        for (std::size_t t = 0; t < thresholds; ++t) binds.emplace_back(JsonTextList(query.aboveTexts[t]));
        const std::string where = WhereClause(FilterTerms(m, filter, binds));
        const std::string sql = DepartmentTallySql(dateKey, thresholds, where, m.version >= 2, each);
        // The test of each record against the covered days, for this statement.
        StatementFunction uncovered(db);
        if (each && !uncovered.Give(kUncoveredFunction, 2, kScalarFlags, &spans, UncoveredCall))
            return m.db.Failure(ArchiveError::Io, sqlite3_errcode(db), "read");
        return m.db.EachRow(sql, binds, [&](const Statement& s) {
            out.push_back(ReadDepartmentRow(s.get(), thresholds));
            return true;
        });
    }

    const AboveTextSets above(query.aboveTexts);
    const std::shared_ptr<const QaLookup> qa = m.qaLookup;
    const std::vector<std::int64_t> starts = PartStarts(filter, instruments, split);
    std::vector<GroupCounter> counters(starts.size() + 1,
                                       GroupCounter(query.key, above, each ? &spans : nullptr, qa.get()));
    const ArchiveStatus counted = CountPass(
        m, [this](std::size_t k, ArchiveStatus& status) { return PartConnection(k, status); }, filter, starts,
        GroupCounter::Call(query.key, dateKey, above.Count() > 0, each, qa != nullptr),
        {kGroupTallyFunction, GroupTallyStep, GroupTallyFinal, nullptr}, counters);
    if (!counted.Ok()) return counted;
    for (std::size_t k = 1; k < counters.size(); ++k) counters[0].Merge(counters[k]);
    counters[0].RowsInto(IdentifiersOf(instruments), out);
    return {};
}

ArchiveStatus Archive::TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds,
                                 PageTallies& out) {
    return TallyPage(query, thresholds, out, PageTallySplit{});
}

ArchiveStatus Archive::TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds, PageTallies& out,
                                 const PageTallySplit& split) {
    out = {};
    Impl& m = *m_impl;
    if (!query.station.empty()) return NoStations(m);
    RecordFilter filter = query.filter;
    std::vector<Instrument> instruments;
    if (ArchiveStatus s = ReadInstruments(m, instruments); !s.Ok()) return s;
    CoveredSpans spans;
    bool each = false;
    if (ArchiveStatus s = CoverageFor(*this, instruments, filter, spans, each); !s.Ok()) return s;
    if (ArchiveStatus s = ReadyQuality(m, filter.quality); !s.Ok()) return s;
    const std::shared_ptr<const QaLookup> qa = m.qaLookup;
    const std::vector<std::int64_t> starts = PartStarts(filter, instruments, split);
    std::vector<PageCounter> counters(starts.size() + 1, PageCounter(thresholds, each ? &spans : nullptr, qa.get()));
    const std::string call = std::string(kPageTallyCall) + DateKeyColumn(m, filter.dateOrder) + ", r.time)";
    const ArchiveStatus counted = CountPass(
        m, [this](std::size_t k, ArchiveStatus& status) { return PartConnection(k, status); }, filter, starts, call,
        {kPageTallyFunction, PageTallyStep, PageTallyFinal, nullptr}, counters);
    if (!counted.Ok()) return counted;
    out.parts = counters.size();
    for (std::size_t k = 1; k < counters.size(); ++k) counters[0].Merge(counters[k]);
    counters[0].TalliesInto(IdentifiersOf(instruments), out);
    return {};
}

void Archive::Interrupt() {
    sqlite3_interrupt(m_impl->db.get());
    InterruptParts(m_impl->tallyParts);
}

namespace {

class LocalTallySource final : public TallySource {
public:
    LocalTallySource(std::unique_ptr<Archive> archive, PageTallySplit split)
        : m_archive(std::move(archive)), m_split(split) {}
    ArchiveStatus Tally(const TallyQuery& query, std::vector<TallyRow>& out) override {
        return m_archive->Tally(query, out, m_split);
    }
    ArchiveStatus TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds, PageTallies& out,
                            bool& counted) override {
        counted = true;
        return m_archive->TallyPage(query, thresholds, out, m_split);
    }
    ArchiveStatus Instruments(const TallyQuery& query, std::int32_t day, int dueDays,
                              std::vector<statistics::InstrumentFacts>& out, bool& counted) override {
        counted = true;
        return m_archive->InstrumentFacts(query, day, dueDays, out);
    }
    void Interrupt() override { m_archive->Interrupt(); }

private:
    std::unique_ptr<Archive> m_archive;
    PageTallySplit m_split;
};

}  // namespace

std::unique_ptr<TallySource> OpenLocalTallySource(const std::filesystem::path& file, ArchiveStatus& status,
                                                  PageTallySplit split) {
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) return nullptr;
    return std::make_unique<LocalTallySource>(std::move(archive), split);
}

TallySourceFactory LocalTallySourceFactory(std::filesystem::path file, PageTallySplit split) {
    return [file = std::move(file), split](ArchiveStatus& status) { return OpenLocalTallySource(file, status, split); };
}

}  // namespace quillet::archive
