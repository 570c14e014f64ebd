// The records a login may read, redacted as it must (central.h,
// ListReadable): the listing's own query over quillet.readable_record, where
// the server decides which rows the login gets and which fields it sees.
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace sql {

// One instrument's record numbers and days, %FROM% either the records
// themselves (for a login that may read those columns: counted from the
// index of instrument, day and number alone, no record read) or what the
// login may read of them (a station's login: its own records).
constexpr std::string_view kCompleteness = R"sql(
SELECT count(*), min(r.record_number), max(r.record_number), count(DISTINCT r.record_number), min(r.%DAY%), max(r.%DAY%)
FROM %FROM% r
WHERE r.instrument_id = (SELECT id FROM quillet.instrument WHERE identifier = $1)
)sql";
constexpr std::string_view kGaps = R"sql(
SELECT n + 1, next - 1 FROM (
    SELECT n, lead(n) OVER (ORDER BY n) AS next FROM (
        SELECT DISTINCT r.record_number AS n FROM %FROM% r
        WHERE r.instrument_id = (SELECT id FROM quillet.instrument WHERE identifier = $1)) numbers) pairs
WHERE next > n + 1 ORDER BY n LIMIT $2::integer
)sql";
constexpr std::string_view kRecords = "quillet.record";
constexpr std::string_view kReadable = "quillet.readable_record";

std::string From(std::string_view text, std::string_view from) {
    std::string out(text);
    for (std::size_t at; (at = out.find("%FROM%")) != std::string::npos;) out.replace(at, 6, from);
    return out;
}

// Record numbers are no secret of a record: counted from the records
// themselves (every instrument named, so that the counting walks the index
// of instrument, day and number alone), for the logins that may read those
// columns (analysts, discovery); a station's login is refused.
constexpr std::string_view kMissing = R"sql(
SELECT coalesce(sum(highest - lowest + 1 - held), 0) FROM (
    SELECT max(r.record_number) AS highest, min(r.record_number) AS lowest, count(DISTINCT r.record_number) AS held
    FROM quillet.record r
    WHERE r.instrument_id = ANY(ARRAY(SELECT id FROM quillet.instrument)) AND r.%DAY% BETWEEN $1::integer AND $2::integer
    GROUP BY r.instrument_id) i
)sql";
constexpr std::string_view kInstrumentTallies = R"sql(
SELECT i.identifier, coalesce(sum(t.tests), 0), min(t.%DAY%), max(t.%DAY%)
FROM quillet.instrument i LEFT JOIN quillet.day_tally t ON t.instrument_id = i.id
GROUP BY i.id, i.identifier ORDER BY i.identifier COLLATE "C"
)sql";
constexpr std::string_view kIdentifiers = "SELECT identifier FROM quillet.instrument ORDER BY identifier COLLATE \"C\"";


}  // namespace sql

namespace {

// The listing's columns and whether the row is unredacted, last.
const std::string& ReadableColumns() {
    static const std::string columns = std::string(kListedRecordColumns) + ", r.unredacted";
    return columns;
}
constexpr int kUnredactedColumn = 18;

constexpr QueryJoins kReadable = {.readable = true, .extra = {}};

// How long a readable listing's Calibration column may lag a ledger entry
// just pushed: a page of a session shows the ledger as it was at most this
// long ago.
constexpr std::chrono::seconds kReadableCoverageLife{30};

// Every desk's ledger as the login reads it, kept for kReadableCoverageLife;
// empty when the login may read none in full (a station's login).
CentralStatus ReadableCoverage(CentralArchive& central, CentralArchive::Impl& impl, const ledger::CoverageIndex*& out) {
    const auto now = std::chrono::steady_clock::now();
    if (!impl.readableCoverage || now - impl.readableCoverageAt > kReadableCoverageLife) {
        ledger::CoverageIndex coverage;
        const CentralStatus status = central.Coverage(coverage);
        if (!status.Ok() && status.error != CentralError::Denied) return status;
        impl.readableCoverage = std::move(coverage);
        impl.readableCoverageAt = now;
    }
    out = &*impl.readableCoverage;
    return {};
}

}  // namespace

CentralStatus CentralArchive::ListReadable(const CentralQuery& query, std::vector<ReadableRecord>& out) {
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery(query, ReadableColumns(), true, text, params, kReadable);
    if (!status.Ok()) return status;
    // The Calibration column from the ledgers the login may read (a station
    // reads none in full: then it stays empty).
    const ledger::CoverageIndex* coverage = nullptr;
    status = ReadableCoverage(*this, *m_impl, coverage);
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(text, params);
    if (!r.Ok()) return m_impl->FromResult(r, "listing the records this login may read");
    const calendar::DateOrder order = query.query.filter.dateOrder;
    out.resize(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) {
        ReadableRecord& one = out[static_cast<std::size_t>(row)];
        ReadCentralRecord(r, row, one.record);
        one.unredacted = r.Text(row, kUnredactedColumn) == "t";
        if (!coverage->Empty())
            one.record.calibration = coverage->Certificate(
                one.record.instrument, order == calendar::DateOrder::DayMonth
                                           ? one.record.dateKey
                                           : calendar::DateKey(one.record.date, order));
    }
    return {};
}

CentralStatus CentralArchive::CountReadable(const CentralQuery& query, std::int64_t& count) {
    count = 0;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    // Counted from the records themselves where the login may read every
    // column the filter names (an analyst; a discovery login when no search
    // reads the licence or names): such a login reads every row, so the
    // count is the same, and it comes from the index alone. Where the server
    // refuses a column, from what the login may read.
    std::string text;
    std::vector<pq::Param> params;
    const bool search = !query.query.filter.search.empty();
    status = BuildQuery(query, "SELECT count(*)", false, text, params,
                        {.instrument = false, .details = search, .readable = false, .extra = {}});
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(text, params);
    if (!r.Ok() && r.SqlState() == "42501") {
        status = BuildQuery(query, "SELECT count(*)", false, text, params,
                            {.instrument = false, .details = false, .readable = true, .extra = {}});
        if (!status.Ok()) return status;
        r = m_impl->conn->Exec(text, params);
    }
    if (!r.Ok()) return m_impl->FromResult(r, "counting the records this login may read");
    count = r.Int(0, 0);
    return {};
}

CentralStatus CentralArchive::ReadableById(std::int64_t id, std::optional<ReadableRecord>& out) {
    out.reset();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    // The listing's query with no filter, narrowed to the one id.
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery({}, ReadableColumns(), false, text, params, kReadable);
    if (!status.Ok()) return status;
    text += " WHERE r.id = $1";
    pq::Result r = m_impl->conn->Exec(text, {std::to_string(id)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record this login may read");
    if (r.Rows() == 0) return {};
    out.emplace();
    ReadCentralRecord(r, 0, out->record);
    out->unredacted = r.Text(0, kUnredactedColumn) == "t";
    const ledger::CoverageIndex* coverage = nullptr;
    status = ReadableCoverage(*this, *m_impl, coverage);
    if (!status.Ok()) return status;
    if (!coverage->Empty()) out->record.calibration = coverage->Certificate(out->record.instrument, out->record.dateKey);
    return {};
}

CentralStatus CentralArchive::ReadableCompleteness(std::u16string_view instrument, calendar::DateOrder order,
                                                   int maxGaps, Completeness& out) {
    out = {};
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    const std::string identifier = ToUtf8(instrument);
    // The records' own numbers where the login may read them; else what it
    // may read of them. Both answer for the same records: whoever reads the
    // columns reads every row (analysts, discovery).
    std::string_view from = sql::kRecords;
    pq::Result r = m_impl->conn->Exec(sql::From(WithDayKey(sql::kCompleteness, order), from), {identifier});
    if (!r.Ok() && r.SqlState() == "42501") {
        from = sql::kReadable;
        r = m_impl->conn->Exec(sql::From(WithDayKey(sql::kCompleteness, order), from), {identifier});
    }
    if (!r.Ok()) return m_impl->FromResult(r, "reading an instrument's records");
    out.records = r.Int(0, 0);
    if (!r.IsNull(0, 1)) {
        out.lowest = r.Int(0, 1);
        out.highest = r.Int(0, 2);
        out.missingCount = *out.highest - *out.lowest + 1 - r.Int(0, 3);
    }
    if (!r.IsNull(0, 4)) out.firstDay = static_cast<std::int32_t>(r.Int(0, 4));
    if (!r.IsNull(0, 5)) out.lastDay = static_cast<std::int32_t>(r.Int(0, 5));
    if (out.missingCount == 0) return {};
    pq::Result g = m_impl->conn->Exec(sql::From(sql::kGaps, from), {identifier, std::to_string(maxGaps)});
    if (!g.Ok()) return m_impl->FromResult(g, "reading an instrument's missing numbers");
    for (int row = 0; row < g.Rows(); ++row) out.gaps.emplace_back(g.Int(row, 0), g.Int(row, 1));
    return {};
}

CentralStatus CentralArchive::ReadableMissingNumbers(std::int32_t fromDay, std::int32_t toDay,
                                                     calendar::DateOrder order, std::int64_t& missing) {
    missing = 0;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    pq::Result r =
        m_impl->conn->Exec(WithDayKey(sql::kMissing, order), {std::to_string(fromDay), std::to_string(toDay)});
    if (!r.Ok()) return m_impl->FromResult(r, "counting missing record numbers");
    missing = r.Int(0, 0);
    return {};
}

CentralStatus CentralArchive::InstrumentTallies(calendar::DateOrder order, std::vector<InstrumentTally>& out) {
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(WithDayKey(sql::kInstrumentTallies, order));
    if (!r.Ok()) return m_impl->FromResult(r, "counting the instruments' tests");
    for (int row = 0; row < r.Rows(); ++row) {
        InstrumentTally t;
        t.instrument = FromUtf8(r.Text(row, 0));
        t.tests = r.Int(row, 1);
        if (!r.IsNull(row, 2)) t.firstDay = static_cast<std::int32_t>(r.Int(row, 2));
        if (!r.IsNull(row, 3)) t.lastDay = static_cast<std::int32_t>(r.Int(row, 3));
        out.push_back(std::move(t));
    }
    return {};
}

CentralStatus CentralArchive::InstrumentIdentifiers(std::vector<std::u16string>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kIdentifiers);
    if (!r.Ok()) return m_impl->FromResult(r, "listing instruments");
    for (int row = 0; row < r.Rows(); ++row) out.push_back(FromUtf8(r.Text(row, 0)));
    return {};
}

}  // namespace quillet::central
