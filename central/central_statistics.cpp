#include "central/central_statistics.h"

#include "calendar/calendar.h"
#include "central/central.h"
#include "central/central_impl.h"
#include "lang/profile.h"

namespace quillet::central {
namespace sql {

// A tally is kTallyCounts (and one kTallyAbove per threshold) over the
// records a listing's filter matches, grouped as below; the groups mean what
// the local archive's do. "$A" in kTallyAbove is the threshold's list of
// alcohol texts, a text[] parameter numbered after the filter's.
constexpr std::string_view kTallyCounts =
    "count(*), count(*) FILTER (WHERE r.mode = 0), count(*) FILTER (WHERE r.mode = 1),"
    " count(*) FILTER (WHERE r.mode NOT IN (0, 1))";
constexpr std::string_view kTallyAbove = ", count(*) FILTER (WHERE r.alcohol = ANY($A::text[]))";
// The tests not covered follow the modes. The covered days of the ledgers
// the desks pushed go in as three arrays (identifier, first and last day of
// each span; $I, $F and $L, numbered after the filter's values), joined to
// each record or day row by its instrument and day: the spans of an
// instrument neither touch nor overlap, so a test meets one span at most,
// and one that meets none - or has no day - is not covered.
constexpr std::string_view kCoveredSpans =
    "WITH covered AS (SELECT i.id AS instrument_id, c.first_day, c.last_day"
    " FROM unnest($I::text[], $F::integer[], $L::integer[]) AS c(identifier, first_day, last_day)"
    " JOIN quillet.instrument i ON i.identifier = c.identifier) ";
constexpr std::string_view kJoinCovered =
    " LEFT JOIN covered cv ON cv.instrument_id = r.instrument_id AND %1 BETWEEN cv.first_day AND cv.last_day";
constexpr std::string_view kTallyUncovered = ", count(*) FILTER (WHERE cv.instrument_id IS NULL)";
constexpr std::string_view kDayTallyUncovered = ", (sum(r.tests) FILTER (WHERE cv.instrument_id IS NULL))::bigint";
// Nothing covered: every test.
constexpr std::string_view kTallyAllUncovered = ", count(*)";
constexpr std::string_view kDayTallyAllUncovered = ", sum(r.tests)::bigint";
constexpr std::string_view kDayTallyModes = ", sum(r.mode0)::bigint, sum(r.mode1)::bigint, sum(r.other)::bigint";
constexpr std::string_view kDayTallyUncoveredModes =
    ", (sum(r.mode0) FILTER (WHERE cv.instrument_id IS NULL))::bigint,"
    " (sum(r.mode1) FILTER (WHERE cv.instrument_id IS NULL))::bigint,"
    " (sum(r.other) FILTER (WHERE cv.instrument_id IS NULL))::bigint";
// The same counts summed from the tests of each day and instrument.
constexpr std::string_view kDayTallyCounts =
    "sum(r.tests)::bigint, sum(r.mode0)::bigint, sum(r.mode1)::bigint, sum(r.other)::bigint";
// The hour of "hh:mm" (00-23, minutes 00-59); NULL for any other time text.
constexpr std::string_view kTallyHour =
    "CASE WHEN r.time ~ '^([01][0-9]|2[0-3]):[0-5][0-9]$' THEN substr(r.time, 1, 2)::integer END";
// The ISO weekday (1 Monday ... 7 Sunday) of a date key yyyymmdd ("%1").
constexpr std::string_view kTallyWeekday =
    "extract(isodow FROM make_date(%1 / 10000, %1 / 100 % 100, %1 % 100))::integer";
// The three mode groups: 0, 1 and every other byte.
constexpr std::string_view kTallyMode = "CASE WHEN r.mode IN (0, 1) THEN r.mode ELSE 2 END";
constexpr std::string_view kTallyDepartment = "d.department <> ''";

}  // namespace sql

namespace {

using statistics::TallyKey;
using statistics::TallyRow;

// Whether the tests of each day and instrument answer `query` alone: no
// reading, officer, hour or station is asked, and the filter names only
// instruments and days.
bool DayTallyAnswers(const archive::TallyQuery& query, std::size_t thresholds) {
    const archive::RecordFilter& f = query.filter;
    const bool key = query.key == TallyKey::All || query.key == TallyKey::Day || query.key == TallyKey::Instrument ||
                     query.key == TallyKey::Mode;
    return key && thresholds == 0 && query.station.empty() && !f.mode && !f.above && f.search.empty() && f.license.empty() &&
           !f.downloadId && !f.afterId && !f.alsoId;
}

// The covered days of `coverage` as the three arrays kCoveredSpans reads.
struct SpanArrays {
    std::vector<std::u16string> identifiers;
    std::string first = "{", last = "{";
    bool Empty() const { return identifiers.empty(); }
};

SpanArrays SpansOf(const ledger::CoverageIndex& coverage) {
    SpanArrays out;
    for (const std::u16string& instrument : coverage.Instruments())
        for (const ledger::DaySpan& span : coverage.CoveredDays(instrument)) {
            if (!out.identifiers.empty()) {
                out.first += ',';
                out.last += ',';
            }
            out.identifiers.push_back(instrument);
            out.first += std::to_string(span.first);
            out.last += std::to_string(span.last);
        }
    out.first += '}';
    out.last += '}';
    return out;
}

std::optional<std::int32_t> OptionalInt(const pq::Result& r, int row, int column) {
    if (r.IsNull(row, column)) return std::nullopt;
    return static_cast<std::int32_t>(r.Int(row, column));
}

// How a tally is asked for: its query, the thresholds it counts (at most
// kMaxThresholds), whether the tests of each day and instrument answer it
// (DayTallyAnswers), and the date key column in the filter's date order.
struct TallyPlan {
    const archive::TallyQuery& query;
    std::size_t thresholds = 0;
    bool dayTally = false;
    std::string day;
};

// The counts each group's row holds, after its key columns: the tests, the
// three modes, the tests not covered, one count per threshold and, for the
// modes summed from the day tally, each mode's tests not covered.
std::string CountColumns(const TallyPlan& plan, const SpanArrays& spans) {
    std::string counts(plan.dayTally ? sql::kDayTallyCounts : sql::kTallyCounts);
    if (spans.Empty()) counts += plan.dayTally ? sql::kDayTallyAllUncovered : sql::kTallyAllUncovered;
    else counts += plan.dayTally ? sql::kDayTallyUncovered : sql::kTallyUncovered;
    for (std::size_t t = 0; t < plan.thresholds; ++t) counts += sql::kTallyAbove;
    // A day row is covered or not as a whole (its instrument and day say
    // which): summed per mode, the tests not covered of each mode group.
    if (plan.dayTally && plan.query.key == TallyKey::Mode)
        counts += spans.Empty() ? sql::kDayTallyModes : sql::kDayTallyUncoveredModes;
    return counts;
}

// What a tally's rows are keyed by: the key columns, the GROUP BY, and how
// many columns the key takes.
struct TallyGroups {
    std::string columns;
    std::string group;
    int keyColumns = 0;
};

TallyGroups GroupsOf(const TallyPlan& plan) {
    const std::string& day = plan.day;
    const std::string hour(sql::kTallyHour);
    TallyGroups g;
    switch (plan.query.key) {
        case TallyKey::All: break;
        case TallyKey::Day: g = {day, day}; break;
        case TallyKey::Hour: g = {hour, "1"}; break;
        case TallyKey::WeekdayHour: {
            std::string weekday(sql::kTallyWeekday);
            for (std::size_t at; (at = weekday.find("%1")) != std::string::npos;) weekday.replace(at, 2, day);
            g = {weekday + ", " + hour, "1, 2"};
            break;
        }
        case TallyKey::Instrument: g = {"i.identifier", "i.identifier"}; break;
        case TallyKey::Officer: g = {"r.officer", "r.officer"}; break;
        case TallyKey::Department: g = {"d.department", "d.department"}; break;
        case TallyKey::Mode:
            // The day tally holds each mode's count in a column: its sums
            // are split into the mode rows (ReadModeSums).
            if (!plan.dayTally) g = {std::string(sql::kTallyMode), "1"};
            break;
        case TallyKey::Reading: g = {"r.alcohol", "r.alcohol"}; break;
    }
    g.keyColumns = g.columns.empty() ? 0 : plan.query.key == TallyKey::WeekdayHour ? 2 : 1;
    return g;
}

// The tally's statement and its parameters: the filter's, then the
// thresholds' lists and the covered spans, each numbered after those before.
CentralStatus TallyStatement(const TallyPlan& plan, const SpanArrays& spans, const TallyGroups& groups,
                             const std::vector<std::u16string>& aboveTexts, std::string& text,
                             std::vector<pq::Param>& params) {
    std::string joinCovered;
    if (!spans.Empty()) {
        joinCovered = sql::kJoinCovered;
        joinCovered.replace(joinCovered.find("%1"), 2, plan.day);
    }
    CentralQuery q;
    q.query.filter = plan.query.filter;
    q.station = plan.query.station;
    // Only what the groups name is joined, so that a period is counted from
    // the tally index alone.
    QueryJoins joins;
    joins.instrument = plan.query.key == TallyKey::Instrument;
    joins.details = plan.query.key == TallyKey::Department;
    joins.dayTally = plan.dayTally;
    joins.extra = joinCovered;
    const std::string with = spans.Empty() ? std::string() : std::string(sql::kCoveredSpans);
    const std::string counts = CountColumns(plan, spans);
    const CentralStatus status = BuildQuery(
        q, with + "SELECT " + groups.columns + (groups.columns.empty() ? "" : ", ") + counts, false, text, params, joins,
        aboveTexts);
    if (!status.Ok()) return status;
    if (plan.query.key == TallyKey::Department)
        text += std::string(text.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") +
                std::string(sql::kTallyDepartment);
    if (!groups.group.empty()) text += " GROUP BY " + groups.group;
    for (std::size_t t = 0; t < plan.thresholds; ++t) {
        params.emplace_back(TextArrayOf(plan.query.aboveTexts[t]));
        text.replace(text.find("$A"), 2, "$" + std::to_string(params.size()));
    }
    if (!spans.Empty()) {
        for (auto [mark, value] : {std::pair{"$I", TextArrayOf(spans.identifiers)}, std::pair{"$F", spans.first},
                                   std::pair{"$L", spans.last}}) {
            params.emplace_back(std::move(value));
            text.replace(text.find(mark), 2, "$" + std::to_string(params.size()));
        }
    }
    return {};
}

// The one row of the day tally's sums per mode: a row for each mode group
// that has tests, as grouping the records by mode gives.
void ReadModeSums(const pq::Result& r, std::vector<TallyRow>& out) {
    for (int m = 0; m < 3 && r.Rows() == 1; ++m) {
        const std::int64_t tests = r.IsNull(0, 1 + m) ? 0 : r.Int(0, 1 + m);
        if (tests == 0) continue;
        TallyRow t;
        t.mode = m;
        t.tests = tests;
        t.modes[static_cast<std::size_t>(m)] = tests;
        t.uncovered = r.IsNull(0, 5 + m) ? 0 : r.Int(0, 5 + m);
        out.push_back(std::move(t));
    }
}

// A row per group: its key, then the counts of CountColumns.
void ReadGroupRows(const pq::Result& r, const TallyPlan& plan, int keyColumns, std::vector<TallyRow>& out) {
    for (int row = 0; row < r.Rows(); ++row) {
        TallyRow t;
        switch (plan.query.key) {
            case TallyKey::All: break;
            case TallyKey::Day: t.day = OptionalInt(r, row, 0); break;
            case TallyKey::Hour: t.hour = OptionalInt(r, row, 0); break;
            case TallyKey::WeekdayHour:
                t.weekday = OptionalInt(r, row, 0);
                t.hour = OptionalInt(r, row, 1);
                break;
            case TallyKey::Instrument:
            case TallyKey::Officer:
            case TallyKey::Department:
            case TallyKey::Reading: t.text = FromUtf8(r.Text(row, 0)); break;
            case TallyKey::Mode: t.mode = static_cast<int>(r.Int(row, 0)); break;
        }
        t.tests = r.Int(row, keyColumns);
        for (int m = 0; m < 3; ++m) t.modes[static_cast<std::size_t>(m)] = r.Int(row, keyColumns + 1 + m);
        t.uncovered = r.IsNull(row, keyColumns + 4) ? 0 : r.Int(row, keyColumns + 4);
        for (std::size_t k = 0; k < plan.thresholds; ++k)
            t.above[k] = r.Int(row, keyColumns + 5 + static_cast<int>(k));
        out.push_back(std::move(t));
    }
}

class CentralTallySource final : public archive::TallySource {
public:
    explicit CentralTallySource(std::unique_ptr<CentralArchive> central) : m_central(std::move(central)) {}
    archive::ArchiveStatus Tally(const archive::TallyQuery& query, std::vector<TallyRow>& out) override {
        return ToArchive(m_central->Tally(query, out));
    }
    void Interrupt() override { m_central->Interrupt(); }

private:
    std::unique_ptr<CentralArchive> m_central;
};

}  // namespace

CentralStatus CentralArchive::Tally(const archive::TallyQuery& query, std::vector<TallyRow>& out) {
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    const std::size_t thresholds = std::min(query.aboveTexts.size(), statistics::kMaxThresholds);
    const TallyPlan plan{.query = query,
                         .thresholds = thresholds,
                         .dayTally = DayTallyAnswers(query, thresholds),
                         .day = std::string(DateKeyColumn(query.filter.dateOrder))};
    // The covered days, read once for the count.
    ledger::CoverageIndex coverage;
    status = Coverage(coverage);
    if (!status.Ok()) return status;
    const SpanArrays spans = SpansOf(coverage);
    const TallyGroups groups = GroupsOf(plan);
    // The tests above the filter's threshold, if it has one, by their texts.
    CentralQuery selected;
    selected.query.filter = query.filter;
    selected.station = query.station;
    std::vector<std::u16string> above;
    status = ResolveAbove(*m_impl, selected, above);
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = TallyStatement(plan, spans, groups, above, text, params);
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(text, params);
    if (!r.Ok()) return m_impl->FromResult(r, "counting records");
    if (plan.dayTally && query.key == TallyKey::Mode) ReadModeSums(r, out);
    else ReadGroupRows(r, plan, groups.keyColumns, out);
    return {};
}

void CentralArchive::Interrupt() {
    if (!m_impl->cancel) return;
    char error[256];
    PQcancel(m_impl->cancel.get(), error, sizeof error);
}

std::unique_ptr<archive::TallySource> OpenCentralTallySource(const std::string& target,
                                                             archive::ArchiveStatus& status) {
    CentralStatus s;
    auto central = CentralArchive::Connect(target, s);
    status = ToArchive(s);
    if (!central) return nullptr;
    return std::make_unique<CentralTallySource>(std::move(central));
}

archive::TallySourceFactory CentralTallySourceFactory(std::string target) {
    return [target = std::move(target)](archive::ArchiveStatus& status) {
        return OpenCentralTallySource(target, status);
    };
}

}  // namespace quillet::central
