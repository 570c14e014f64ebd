// Pages of a listing: their ids read from the indexes alone, the two walks
// of a page sorted by a detail, the "not covered" test of each record, and
// the order cache deep pages come from (see listing.h).
#include "archive/listing_impl.h"

#include "lang/text_codec.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kInstrumentIds = "SELECT id, identifier FROM instrument";
// Pages: ids first, then the rows by id.
constexpr const char* kIdsFrom = "SELECT r.id FROM record r";
// Sorted by the identifier: the instruments in that order, and each one's
// records from the index of the listed columns (which holds the record
// number) - CROSS JOIN keeps that order of the loops. Joined the other way,
// SQLite 3.40 walks the smaller (instrument, day) index instead and reads
// every record for its number, then sorts them all, for a page of fifty.
constexpr const char* kIdsByIdentifierFrom = "SELECT r.id FROM instrument i CROSS JOIN record r ON r.instrument_id = i.id";
constexpr const char* kPage = " LIMIT ? OFFSET ?";
constexpr const char* kFilledDetailsFrom = " FROM subject_details d JOIN record r ON r.id = d.record_id";
// What the order cache compares: the newest record and details change.
constexpr const char* kLastDetailsChange = "SELECT coalesce(max(id), 0) FROM subject_details_history";
}  // namespace sql

// Pages from this offset on come from the listing's whole order (see
// CachedPageIds).
constexpr std::int64_t kDeepPage = 2000;

ArchiveStatus Ids(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                  std::vector<std::int64_t>& out) {
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        out.push_back(s.Int(0));
        return true;
    });
}

// The ids of a deep page from the listing's whole order, read once and kept
// while no record is added and no details change.
ArchiveStatus CachedPageIds(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                            std::int64_t limit, std::int64_t offset, std::vector<std::int64_t>& out) {
    std::string query = text;
    for (const Binding& b : binds) {
        // Each value with its kind and length, so no two lists read alike.
        if (const auto* n = std::get_if<std::int64_t>(&b)) query += "\n#" + std::to_string(*n);
        else query += "\n$" + std::to_string(std::get<std::string>(b).size()) + ":" + std::get<std::string>(b);
    }
    std::int64_t lastId = 0, lastChange = 0;
    if (int rc = m.db.ReadInt(shared_sql::kLastRecordId, lastId); rc != SQLITE_OK) return m.db.FromSqlite(rc, "read");
    if (m.version >= 2) {
        if (int rc = m.db.ReadInt(sql::kLastDetailsChange, lastChange); rc != SQLITE_OK)
            return m.db.FromSqlite(rc, "read");
    }
    Archive::Impl::OrderCache& c = m.orderCache;
    if (c.query != query || c.lastId != lastId || c.lastChange != lastChange) {
        c = {};
        if (ArchiveStatus s = Ids(m, text, binds, c.ids); !s.Ok()) {
            c = {};
            return s;
        }
        c.query = std::move(query);
        c.lastId = lastId;
        c.lastChange = lastChange;
    }
    const auto size = static_cast<std::int64_t>(c.ids.size());
    const std::int64_t from = std::min(offset, size);
    const std::int64_t to = std::min(from + limit, size);
    out.insert(out.end(), c.ids.begin() + from, c.ids.begin() + to);
    return {};
}

// A page sorted by a details column. The records without that detail come
// first in ascending order (by id) and last in descending order; each part
// is read in its own order through its own index, so that a page never
// needs every record sorted.
ArchiveStatus DetailsPageIds(Archive::Impl& m, const ListQuery& q, const std::vector<std::string>& terms,
                             const std::vector<Binding>& binds, std::int64_t limit, std::int64_t offset,
                             std::vector<std::int64_t>& out) {
    const std::string column = std::string("d.") + DetailsColumn(q.sort);
    const char* dir = q.descending ? " DESC" : "";
    const std::string idOrder = std::string(NarrowedByIndex(q.filter) ? "+" : "") + "r.id" + dir;
    std::vector<std::string> blankTerms = terms;
    blankTerms.push_back("NOT EXISTS (SELECT 1 FROM subject_details d WHERE d.record_id = r.id AND " + column +
                         " <> '')");
    std::vector<std::string> filledTerms = terms;
    filledTerms.push_back(column + " <> ''");
    const std::string filledFrom = sql::kFilledDetailsFrom + WhereClause(filledTerms);
    const std::string blank = sql::kIdsFrom + WhereClause(blankTerms) + " ORDER BY " + idOrder;
    const std::string filled = "SELECT r.id" + filledFrom + " ORDER BY " + column + dir + ", d.record_id" + dir;

    auto run = [&](const std::string& text, std::int64_t lim, std::int64_t off) {
        std::vector<Binding> b = binds;
        b.emplace_back(lim);
        b.emplace_back(off);
        return Ids(m, text + sql::kPage, b, out);
    };
    const std::string& first = q.descending ? filled : blank;
    const std::string& second = q.descending ? blank : filled;
    if (ArchiveStatus s = run(first, limit, offset); !s.Ok()) return s;
    const auto got = static_cast<std::int64_t>(out.size());
    if (got == limit) return {};
    // The first part ended inside this page or before it; where it ended
    // decides where the second part starts.
    std::int64_t firstSize = offset + got;
    if (got == 0 && offset > 0) {
        std::int64_t filledCount = 0;
        if (ArchiveStatus s = m.db.CountOf("SELECT count(*)" + filledFrom, binds, filledCount); !s.Ok()) return s;
        if (q.descending) {
            firstSize = filledCount;
        } else {
            std::int64_t all = 0;
            if (ArchiveStatus s = m.db.CountOf(shared_sql::kCountFrom + WhereClause(terms), binds, all); !s.Ok()) return s;
            firstSize = all - filledCount;
        }
    }
    return run(second, limit - got, std::max<std::int64_t>(0, offset - firstSize));
}

// The covered days of each instrument by its id, for quillet_uncovered(
// instrument id, day): 1 when the record is not covered (no day, no covered
// span of its instrument, or a day outside them), else 0. The spans of an
// instrument are in order and apart (CoverageIndex::CoveredDays).
class UncoveredFunction {
public:
    // Gives `m`'s connection the function over `f`'s covered days until this
    // ends; Ok() says whether it could.
    UncoveredFunction(Archive::Impl& m, const RecordFilter& f) : m_db(m.db.get()) {
        std::unordered_map<std::string, std::int64_t> ids;
        m_status = m.db.EachRow(sql::kInstrumentIds, {}, [&](const Statement& s) {
            ids.emplace(s.Text(1), s.Int(0));
            return true;
        });
        if (!m_status.Ok()) return;
        for (const auto& [instrument, spans] : f.coveredDays) {
            const auto id = ids.find(ToUtf8(instrument));
            if (id != ids.end() && !spans.empty()) m_spans[id->second] = spans;
        }
        constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
        if (sqlite3_create_function_v2(m_db, shared_sql::kUncoveredFunction, 2, kFlags, this, Call, nullptr, nullptr,
                                       nullptr) != SQLITE_OK)
            m_status = m.db.FromSqlite(sqlite3_errcode(m_db), "read");
    }
    ~UncoveredFunction() {
        sqlite3_create_function_v2(m_db, shared_sql::kUncoveredFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    }
    UncoveredFunction(const UncoveredFunction&) = delete;
    UncoveredFunction& operator=(const UncoveredFunction&) = delete;
    const ArchiveStatus& Status() const { return m_status; }

private:
    static void Call(sqlite3_context* context, int, sqlite3_value** args) {
        const auto& self = *static_cast<const UncoveredFunction*>(sqlite3_user_data(context));
        sqlite3_result_int(context, self.Uncovered(args[0], args[1]) ? 1 : 0);
    }
    bool Uncovered(sqlite3_value* instrument, sqlite3_value* day) const {
        if (sqlite3_value_type(day) == SQLITE_NULL) return true;
        const auto found = m_spans.find(sqlite3_value_int64(instrument));
        if (found == m_spans.end()) return true;
        return !ledger::DayInSpans(found->second, sqlite3_value_int64(day));
    }

    sqlite3* m_db;
    ArchiveStatus m_status;
    std::unordered_map<std::int64_t, std::vector<ledger::DaySpan>> m_spans;
};

}  // namespace

ArchiveStatus PageIds(Archive::Impl& m, const ListQuery& q, std::vector<std::int64_t>& out) {
    const auto limit = static_cast<std::int64_t>(q.limit);
    const auto offset = static_cast<std::int64_t>(q.offset);
    const bool byDetails = m.version >= 2 && SortsByDetails(q.sort);
    // A page near the top of an order that is walked rather than sorted
    // (id, the instrument's, a details column's two walks) reads records
    // until it has its rows: "not covered" then tests each record it reads.
    // Any other page, and the whole order a deep page comes from, reads the
    // ranges of records not covered and sorts those alone.
    const bool byId = q.sort == SortKey::ArchiveOrder || (q.sort == SortKey::ArchivedAt && ArchivedAtFollowsId(m)) ||
                      (m.version < 2 && SortsByDetails(q.sort));
    const bool walks = offset < kDeepPage && (byId || byDetails || q.sort == SortKey::Instrument);
    std::vector<Binding> binds;
    const std::vector<std::string> terms =
        FilterTerms(m, q.filter, binds, walks ? NotCoveredTerm::EachRecord : NotCoveredTerm::Ranges);
    // The term each record is tested with calls this for the statement.
    std::optional<UncoveredFunction> uncovered;
    if (walks && q.filter.notCovered && !q.filter.coveredDays.empty()) {
        uncovered.emplace(m, q.filter);
        if (!uncovered->Status().Ok()) return uncovered->Status();
    }
    std::string text = SortsByIdentifier(q.sort) ? sql::kIdsByIdentifierFrom : sql::kIdsFrom;
    if (byDetails) text += shared_sql::kDetailsFrom;
    text += WhereClause(terms) + SortClause(m, q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
    if (offset >= kDeepPage) return CachedPageIds(m, text, binds, limit, offset, out);
    if (byDetails) return DetailsPageIds(m, q, terms, binds, limit, offset, out);
    binds.emplace_back(limit);
    binds.emplace_back(offset);
    return Ids(m, text + sql::kPage, binds, out);
}

}  // namespace quillet::archive
