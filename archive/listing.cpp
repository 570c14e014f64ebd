// Listings: filters, sorts, pages, the order cache, the instruments; and the
// rows as stored, for exports (see listing.h).
#include "archive/listing.h"

#include "archive/archive_impl.h"
#include "archive/search.h"
#include "calendar/calendar.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

namespace quillet::archive {
namespace {

namespace sql {
// A listed record: its columns in the order ReadRecordRow reads them, and
// from version 2 the subject's latest details.
constexpr const char* kRecordColumns =
    "r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode, "
    "r.alcohol, r.license, r.officer, r.archived_at, r.download_id, r.chain";
constexpr const char* kRecordFrom = " FROM record r LEFT JOIN instrument i ON i.id = r.instrument_id";
constexpr const char* kDetailsColumns = ", d.name, d.address, d.place, d.plate, d.department";
constexpr const char* kNoDetailsColumns = ", NULL, NULL, NULL, NULL, NULL";
constexpr const char* kDetailsFrom = " LEFT JOIN subject_details d ON d.record_id = r.id";
constexpr const char* kWhereId = " WHERE r.id = ?";

// Filter terms; each ? is a value bound with it.
constexpr const char* kWhereInstrumentIn = "r.instrument_id IN (SELECT id FROM instrument WHERE identifier IN (";
constexpr const char* kWhereAnyInstrument = "r.instrument_id IN (SELECT id FROM instrument)";
constexpr const char* kWhereMode = "r.mode = ?";
// "Not covered" tested on each record: the function PageIds gives the
// connection for the statement (UncoveredFunction below), over the record's
// instrument id and day.
constexpr const char* kUncoveredFunction = "quillet_uncovered";
constexpr const char* kInstrumentIds = "SELECT id, identifier FROM instrument";
// "Not covered" as ranges of an (instrument, day) index: one instrument's
// uncovered days, each range a term of its own, and the instruments without
// any ledger entry.
constexpr const char* kRangeInstrument = "r.instrument_id = (SELECT id FROM instrument WHERE identifier = ?)";
constexpr const char* kInstrumentsWithoutLedger =
    "r.instrument_id IN (SELECT id FROM instrument WHERE identifier NOT IN (";
constexpr const char* kInstrumentsNamed = "r.instrument_id IN (SELECT id FROM instrument WHERE identifier IN (";
constexpr const char* kWhereLicense = "r.license = ?";
constexpr const char* kWhereDownload = "r.download_id = ?";
constexpr const char* kWhereAfter = "r.id > ?";
constexpr const char* kOrId = ") OR r.id = ?)";

// Pages: ids first, then the rows by id.
constexpr const char* kIdsFrom = "SELECT r.id FROM record r";
constexpr const char* kJoinInstrument = " JOIN instrument i ON i.id = r.instrument_id";
constexpr const char* kPage = " LIMIT ? OFFSET ?";
constexpr const char* kSkip = " LIMIT -1 OFFSET ?";
constexpr const char* kCountFrom = "SELECT count(*) FROM record r";
constexpr const char* kFilledDetailsFrom = " FROM subject_details d JOIN record r ON r.id = d.record_id";

// What the order cache compares: the newest record and details change.
constexpr const char* kLastRecordId = "SELECT coalesce(max(id), 0) FROM record";
constexpr const char* kLastDetailsChange = "SELECT coalesce(max(id), 0) FROM subject_details_history";

// The writer's mark (schema version 3).
constexpr const char* kArchivedAtFollowsId =
    "SELECT value FROM archive_state WHERE name = 'archived_at_follows_id'";

// The instruments: while archived-at times follow archive order, the first
// and last are those of the lowest and highest id (found in the indexes);
// otherwise every record is read.
constexpr const char* kInstrumentsByIds =
    "SELECT i.identifier, (SELECT count(*) FROM record r WHERE r.instrument_id = i.id),"
    " coalesce((SELECT archived_at FROM record WHERE id ="
    "           (SELECT min(r.id) FROM record r WHERE r.instrument_id = i.id)), ''),"
    " coalesce((SELECT archived_at FROM record WHERE id ="
    "           (SELECT max(r.id) FROM record r WHERE r.instrument_id = i.id)), '')"
    " FROM instrument i ORDER BY i.identifier";
constexpr const char* kInstrumentsByRecords =
    "SELECT i.identifier, count(r.id), coalesce(min(r.archived_at), ''),"
    " coalesce(max(r.archived_at), '')"
    " FROM instrument i LEFT JOIN record r ON r.instrument_id = i.id"
    " GROUP BY i.id ORDER BY i.identifier";

constexpr const char* kEncoding = "PRAGMA encoding";
}  // namespace sql

// Pages from this offset on come from the listing's whole order (see
// CachedPageIds).
constexpr std::int64_t kDeepPage = 2000;

}  // namespace

// ---------------------------------------------------------------------------
// Filters and sorts as SQL

// These three are shared with other queries over a filter's records
// (archive_impl.h).

// Month/day needs version 2.
std::string DateKeyColumn(const Archive::Impl& m, calendar::DateOrder order) {
    return order == calendar::DateOrder::MonthDay && m.version >= 2 ? "r.date_key_md" : "r.date_key";
}

namespace {

// Terms joined by OR as a balanced tree, in their order (so their values
// stay in the order of their ?s): thousands of them then nest a few levels
// deep, where a chain would pass SQLite's limit of 1,000 levels.
std::string AnyOf(std::span<const std::string> terms) {
    if (terms.size() == 1) return terms.front();
    const std::size_t half = terms.size() / 2;
    return "(" + AnyOf(terms.first(half)) + " OR " + AnyOf(terms.subspan(half)) + ")";
}

// The records not covered as ranges of the (instrument, day) indexes: for
// each instrument with ledger entries, its records without a day and the
// days before, between and after its covered spans; and every record of the
// instruments without entries. Each range is a term of its own, so SQLite
// reads the ranges from an index and a listing sorts only the records not
// covered, where testing each record would read them all. A filter that
// names instruments keeps the ranges of those alone.
std::string UncoveredRanges(const RecordFilter& f, const std::string& dateKey, std::vector<Binding>& binds) {
    const auto named = [&](const std::u16string& instrument) {
        return f.instruments.empty() ||
               std::find(f.instruments.begin(), f.instruments.end(), instrument) != f.instruments.end();
    };
    std::vector<std::string> ranges;
    for (const auto& [instrument, spans] : f.coveredDays) {
        if (!named(instrument)) continue;
        const std::string identifier = ToUtf8(instrument);
        auto range = [&](const std::string& days, std::initializer_list<std::int32_t> bounds) {
            ranges.push_back("(" + std::string(sql::kRangeInstrument) + (days.empty() ? "" : " AND " + days) + ")");
            binds.emplace_back(identifier);
            for (std::int32_t day : bounds) binds.emplace_back(std::int64_t{day});
        };
        if (spans.empty()) {
            range({}, {});
            continue;
        }
        range(dateKey + " IS NULL", {});
        range(dateKey + " < ?", {spans.front().first});
        for (std::size_t k = 0; k + 1 < spans.size(); ++k)
            range(dateKey + " > ? AND " + dateKey + " < ?", {spans[k].last, spans[k + 1].first});
        range(dateKey + " > ?", {spans.back().last});
    }
    // The instruments without entries: every one but those above, or those
    // of the filter without entries.
    const auto ledgered = [&](const std::u16string& instrument) {
        return std::any_of(f.coveredDays.begin(), f.coveredDays.end(),
                           [&](const auto& covered) { return covered.first == instrument; });
    };
    std::string list;
    if (f.instruments.empty()) {
        for (const auto& [instrument, spans] : f.coveredDays) {
            list += list.empty() ? "?" : ",?";
            binds.emplace_back(ToUtf8(instrument));
        }
        ranges.push_back(sql::kInstrumentsWithoutLedger + list + "))");
    } else {
        for (const std::u16string& instrument : f.instruments) {
            if (ledgered(instrument)) continue;
            list += list.empty() ? "?" : ",?";
            binds.emplace_back(ToUtf8(instrument));
        }
        if (!list.empty()) ranges.push_back(sql::kInstrumentsNamed + list + "))");
    }
    return AnyOf(ranges);
}

// The records not covered tested one by one against the covered days: for
// a page that walks the records in an order of their own and stops at its
// last row, which ranges would have to read and sort in full first. The
// test is a function of the connection (UncoveredFunction) rather than SQL
// terms: a binary search among an instrument's covered spans a record, where
// terms would be evaluated one covered span after another.
std::string UncoveredEach(const std::string& dateKey) {
    return std::string(sql::kUncoveredFunction) + "(r.instrument_id, " + dateKey + ")";
}

}  // namespace

// Every term names only the record's own columns (alias r), so that the
// same terms serve a count, a page of ids and a whole listing.
std::vector<std::string> FilterTerms(const Archive::Impl& m, const RecordFilter& f, std::vector<Binding>& binds,
                                     NotCoveredTerm notCovered) {
    std::vector<std::string> terms;
    if (!f.instruments.empty()) {
        std::string in = sql::kWhereInstrumentIn;
        for (std::size_t k = 0; k < f.instruments.size(); ++k) {
            in += k ? ",?" : "?";
            binds.emplace_back(ToUtf8(f.instruments[k]));
        }
        terms.push_back(in + "))");
    } else if (f.fromDate || f.toDate) {
        // Says nothing (every record has an instrument) but lets SQLite
        // find a date range through the (instrument, date) indexes, one
        // instrument at a time, instead of reading every record.
        terms.emplace_back(sql::kWhereAnyInstrument);
    }
    const std::string dateKey = DateKeyColumn(m, f.dateOrder);
    if (f.fromDate) {
        terms.emplace_back(dateKey + " >= ?");
        binds.emplace_back(std::int64_t{*f.fromDate});
    }
    if (f.toDate) {
        terms.emplace_back(dateKey + " <= ?");
        binds.emplace_back(std::int64_t{*f.toDate});
    }
    if (f.mode) {
        terms.emplace_back(sql::kWhereMode);
        binds.emplace_back(std::int64_t{*f.mode});
    }
    if (!f.search.empty()) {
        SearchClause search = SearchTerm(FoldForSearch(f.search), m.version);
        terms.push_back(std::move(search.sql));
        for (std::string& value : search.values) binds.emplace_back(std::move(value));
    }
    if (!f.license.empty()) {
        terms.emplace_back(sql::kWhereLicense);
        binds.emplace_back(ToUtf8(f.license));
    }
    if (f.downloadId) {
        terms.emplace_back(sql::kWhereDownload);
        binds.emplace_back(*f.downloadId);
    }
    if (f.afterId) {
        terms.emplace_back(sql::kWhereAfter);
        binds.emplace_back(*f.afterId);
    }
    if (f.notCovered) {
        // Outside every covered span of its instrument, or without a day.
        if (f.coveredDays.empty()) terms.emplace_back("1");
        else if (notCovered == NotCoveredTerm::Ranges) terms.push_back(UncoveredRanges(f, dateKey, binds));
        else terms.push_back(UncoveredEach(dateKey));
    }
    if (f.alsoId && !terms.empty()) {
        // One term, so that callers may still add theirs with AND; its
        // values stay in the order of its ?s.
        std::string any = "((";
        for (std::size_t k = 0; k < terms.size(); ++k) any += (k ? " AND " : "") + terms[k];
        terms = {any + sql::kOrId};
        binds.emplace_back(*f.alsoId);
    }
    return terms;
}

std::string WhereClause(const std::vector<std::string>& terms) {
    std::string text;
    for (std::size_t k = 0; k < terms.size(); ++k) text += (k ? " AND " : " WHERE ") + terms[k];
    return text;
}

namespace {

// True when a filter picks its records through an index (instrument,
// date): SQLite should find them that way and sort them, rather than walk
// the whole table in the sort's order looking for them.
bool NarrowedByIndex(const RecordFilter& f) { return !f.instruments.empty() || f.fromDate || f.toDate; }

// What a record query selects and joins, by the file's version.
std::string RecordSelect(const Archive::Impl& m) {
    const bool details = m.version >= 2;
    return std::string("SELECT ") + sql::kRecordColumns + (details ? sql::kDetailsColumns : sql::kNoDetailsColumns) +
           sql::kRecordFrom + (details ? sql::kDetailsFrom : "");
}

// From version 3 the file says whether every record's archived-at time is
// at least its predecessor's (the writer clears the mark when the clock went
// back); then archive order is also archived-at order.
bool ArchivedAtFollowsId(Archive::Impl& m) {
    if (m.version < 3) return false;
    std::int64_t follows = 0;
    return m.db.ReadInt(sql::kArchivedAtFollowsId, follows) == SQLITE_OK && follows == 1;
}

bool SortsByDetails(SortKey key) { return key >= SortKey::Name; }
bool SortsByIdentifier(SortKey key) { return key == SortKey::Standard || key == SortKey::Instrument; }
const char* DetailsColumn(SortKey key) {
    switch (key) {
        case SortKey::Address: return "address";
        case SortKey::Place: return "place";
        case SortKey::Plate: return "plate";
        case SortKey::Department: return "department";
        default: return "name";
    }
}

// The ORDER BY clause of a sort. `plain` marks every column with unary +
// so that no index serves the order (see NarrowedByIndex).
std::string SortClause(Archive::Impl& m, SortKey key, bool descending, calendar::DateOrder order, bool plain = false) {
    if (m.version < 2 && key >= SortKey::Name) key = SortKey::ArchiveOrder;
    const bool byId = ArchivedAtFollowsId(m);
    if (key == SortKey::ArchivedAt && byId) key = SortKey::ArchiveOrder;
    const char* dir = descending ? " DESC" : "";
    const char* mark = plain ? "+" : "";
    auto one = [&](const std::string& column) { return mark + column + dir; };
    std::string text;
    switch (key) {
        case SortKey::Standard:
            text = one("i.identifier") + ", " + one("r.record_number") + ", " +
                   (byId ? std::string() : one("r.archived_at") + ", ");
            break;
        case SortKey::ArchiveOrder: break;
        case SortKey::Instrument: text = one("i.identifier") + ", "; break;
        case SortKey::RecordNumber: text = one("r.record_number") + ", "; break;
        case SortKey::Date: text = one(DateKeyColumn(m, order)) + ", "; break;
        case SortKey::Time: text = one("r.time") + ", "; break;
        case SortKey::Mode: text = one("r.mode") + ", "; break;
        case SortKey::Alcohol: text = one("r.alcohol") + ", "; break;
        case SortKey::License: text = one("r.license") + ", "; break;
        case SortKey::Officer: text = one("r.officer") + ", "; break;
        case SortKey::ArchivedAt: text = one("r.archived_at") + ", "; break;
        case SortKey::Name:
        case SortKey::Address:
        case SortKey::Place:
        case SortKey::Plate:
        case SortKey::Department:
            // No details and empty details sort alike.
            text = one(std::string("coalesce(d.") + DetailsColumn(key) + ", '')") + ", ";
            break;
    }
    return " ORDER BY " + text + one("r.id");
}

// The statement of a whole listing (no limit; an offset skips rows).
std::string ListingSql(Archive::Impl& m, const ListQuery& q, std::vector<Binding>& binds) {
    std::string text = RecordSelect(m) + WhereClause(FilterTerms(m, q.filter, binds)) +
                       SortClause(m, q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
    if (q.offset > 0) {
        text += sql::kSkip;
        binds.emplace_back(static_cast<std::int64_t>(q.offset));
    }
    return text;
}

// ---------------------------------------------------------------------------
// Pages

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
    if (int rc = m.db.ReadInt(sql::kLastRecordId, lastId); rc != SQLITE_OK) return m.db.FromSqlite(rc, "read");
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
            if (ArchiveStatus s = m.db.CountOf(sql::kCountFrom + WhereClause(terms), binds, all); !s.Ok()) return s;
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
        if (sqlite3_create_function_v2(m_db, sql::kUncoveredFunction, 2, kFlags, this, Call, nullptr, nullptr,
                                       nullptr) != SQLITE_OK)
            m_status = m.db.FromSqlite(sqlite3_errcode(m_db), "read");
    }
    ~UncoveredFunction() {
        sqlite3_create_function_v2(m_db, sql::kUncoveredFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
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

// The ids of one page of a listing, in its order. Only the indexed columns
// are read (most sorts are then a walk over one index), and the page's rows
// are read afterwards by id. Deep pages come from the order cache.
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
    std::string text = sql::kIdsFrom;
    if (SortsByIdentifier(q.sort)) text += sql::kJoinInstrument;
    if (byDetails) text += sql::kDetailsFrom;
    text += WhereClause(terms) + SortClause(m, q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
    if (offset >= kDeepPage) return CachedPageIds(m, text, binds, limit, offset, out);
    if (byDetails) return DetailsPageIds(m, q, terms, binds, limit, offset, out);
    binds.emplace_back(limit);
    binds.emplace_back(offset);
    return Ids(m, text + sql::kPage, binds, out);
}

// ---------------------------------------------------------------------------
// Rows

// A row of RecordSelect into `r`.
void ReadRecordRow(const Statement& s, ArchivedRecord& r) {
    r.id = s.Int(0);
    FrameFromBytes(s.Blob(1), r.frame);
    crypto::DigestFromBytes(s.Blob(2), r.frameSha);
    r.instrument = FromUtf8(s.Text(3));
    r.recordNumber = s.Int(4);
    r.date = FromUtf8(s.Text(5));
    r.time = FromUtf8(s.Text(6));
    r.dateKey = s.IsNull(7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(s.Int(7)));
    r.mode = static_cast<std::uint8_t>(s.Int(8));
    r.alcohol = FromUtf8(s.Text(9));
    r.license = FromUtf8(s.Text(10));
    r.officer = FromUtf8(s.Text(11));
    r.archivedAt = s.Text(12);
    r.downloadId = s.Int(13);
    crypto::DigestFromBytes(s.Blob(14), r.chain);
    r.details.name = FromUtf8(s.Text(15));
    r.details.address = FromUtf8(s.Text(16));
    r.details.place = FromUtf8(s.Text(17));
    r.details.plate = FromUtf8(s.Text(18));
    r.details.department = FromUtf8(s.Text(19));
}

ArchiveStatus EachRecord(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                         const std::function<bool(const ArchivedRecord&)>& each) {
    ArchivedRecord record;
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        ReadRecordRow(s, record);
        return each(record);
    });
}

// A column's bytes as its text. In a UTF-8 file they are read as a blob's:
// the same bytes (a number is turned into its text either way), without the
// copy SQLite makes to end a text with a zero. In a UTF-16 file SQLite
// converts them.
std::string_view StoredBytes(const Statement& s, int column, bool utf8File) {
    const auto* t = static_cast<const char*>(utf8File ? sqlite3_column_blob(s.get(), column)
                                                      : static_cast<const void*>(sqlite3_column_text(s.get(), column)));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), column))) : std::string_view();
}

// A column's text as stored, or, when it is not UTF-8, as ReadRecordRow
// would read it, written back to UTF-8 in `scratch`.
std::string_view StoredText(const Statement& s, int column, bool utf8File, std::string& scratch) {
    const std::string_view stored = StoredBytes(s, column, utf8File);
    if (IsValidUtf8(stored)) return stored;
    scratch = ToUtf8(FromUtf8(stored));
    return scratch;
}

// The filter with the covered days its notCovered term leaves out.
void FillCoveredDays(RecordFilter& f, const ledger::CoverageIndex& coverage) {
    f.coveredDays.clear();
    if (!f.notCovered) return;
    for (const std::u16string& instrument : coverage.Instruments())
        f.coveredDays.emplace_back(instrument, coverage.CoveredDays(instrument));
}

}  // namespace

ArchiveStatus FillCoveredDays(Archive& archive, RecordFilter& f) {
    if (!f.notCovered) return {};
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return s;
    FillCoveredDays(f, coverage);
    return {};
}

// ---------------------------------------------------------------------------
// The calls

ArchiveStatus Archive::ForEach(const ListQuery& query,
                               const std::function<bool(const ArchivedRecord&)>& listed) {
    Impl& m = *m_impl;
    // Each record with the certificate covering it (ledger/coverage.h).
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = Coverage(coverage); !s.Ok()) return s;
    ListQuery q = query;
    FillCoveredDays(q.filter, coverage);
    const calendar::DateOrder order = query.filter.dateOrder;
    ArchivedRecord covered;
    const auto each = [&](const ArchivedRecord& r) {
        if (coverage.Empty()) return listed(r);
        covered = r;
        covered.calibration = coverage.Certificate(
            r.instrument, order == calendar::DateOrder::DayMonth ? r.dateKey : calendar::DateKey(r.date, order));
        return listed(covered);
    };
    if (query.limit > 0) {
        // A page: its ids first, then its rows one by one.
        std::vector<std::int64_t> ids;
        if (ArchiveStatus s = PageIds(m, q, ids); !s.Ok()) return s;
        Statement one(m.db.get(), RecordSelect(m) + sql::kWhereId);
        if (one.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(one.PrepareResult(), "read");
        ArchivedRecord record;
        for (std::int64_t id : ids) {
            one.Bind(1, id);
            const int rc = one.Step();
            if (rc == SQLITE_ROW) {
                ReadRecordRow(one, record);
                if (!each(record)) return {};
            } else if (rc != SQLITE_DONE) {
                return m.db.FromSqlite(rc, "read");
            }
            one.Reset();
        }
        return {};
    }
    std::vector<Binding> binds;
    const std::string text = ListingSql(m, q, binds);
    return EachRecord(m, text, binds, each);
}

ArchiveStatus Archive::ForEachText(const ListQuery& query, const std::function<bool(const RecordTextView&)>& each) {
    // ForEach's rows in ForEach's order, only read without widening: a page
    // by its ids, a whole listing in one statement.
    Impl& m = *m_impl;
    ledger::CoverageIndex coverage;
    if (ArchiveStatus st = Coverage(coverage); !st.Ok()) return st;
    ListQuery q = query;
    FillCoveredDays(q.filter, coverage);
    std::vector<Binding> binds;
    std::vector<std::int64_t> ids;
    std::string text;
    if (query.limit > 0) {
        if (ArchiveStatus s = PageIds(m, q, ids); !s.Ok()) return s;
        text = RecordSelect(m) + sql::kWhereId;
    } else {
        text = ListingSql(m, q, binds);
    }
    Statement s(m.db.get(), text);
    if (s.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(s.PrepareResult(), "read");
    BindAll(s, binds);
    bool utf8File = false;
    {
        Statement encoding(m.db.get(), sql::kEncoding);
        utf8File = encoding.PrepareResult() == SQLITE_OK && encoding.Step() == SQLITE_ROW && encoding.Text(0) == "UTF-8";
    }
    std::array<std::string, 11> scratch;  // only for texts that are not UTF-8
    std::string certificate;
    RecordTextView v;
    for (std::size_t next = 0;;) {
        if (query.limit > 0) {
            if (next == ids.size()) return {};
            s.Reset();
            s.Bind(1, ids[next++]);
        }
        const int rc = s.Step();
        if (rc == SQLITE_DONE && query.limit > 0) continue;  // gone since its id was read
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m.db.FromSqlite(rc, "read");
        v.id = s.Int(0);
        crypto::DigestFromBytes(s.Blob(2), v.frameSha);
        v.instrument = StoredText(s, 3, utf8File, scratch[0]);
        v.recordNumber = s.Int(4);
        v.date = StoredText(s, 5, utf8File, scratch[1]);
        v.time = StoredText(s, 6, utf8File, scratch[2]);
        v.mode = static_cast<std::uint8_t>(s.Int(8));
        v.alcohol = StoredText(s, 9, utf8File, scratch[3]);
        v.license = StoredText(s, 10, utf8File, scratch[4]);
        v.officer = StoredText(s, 11, utf8File, scratch[5]);
        v.archivedAt = StoredBytes(s, 12, utf8File);
        v.name = StoredText(s, 15, utf8File, scratch[6]);
        v.address = StoredText(s, 16, utf8File, scratch[7]);
        v.place = StoredText(s, 17, utf8File, scratch[8]);
        v.plate = StoredText(s, 18, utf8File, scratch[9]);
        v.department = StoredText(s, 19, utf8File, scratch[10]);
        if (!coverage.Empty()) {
            const std::u16string date = FromUtf8(v.date);
            const std::optional<std::int32_t> day = calendar::DateKey(date, query.filter.dateOrder);
            certificate = ToUtf8(coverage.Certificate(FromUtf8(v.instrument), day));
            v.calibration = certificate;
        }
        if (!each(v)) return {};
    }
}

ArchiveStatus Archive::List(const ListQuery& query, std::vector<ArchivedRecord>& out) {
    return ForEach(query, [&](const ArchivedRecord& r) {
        out.push_back(r);
        return true;
    });
}

ArchiveStatus Archive::Count(const RecordFilter& filter, std::int64_t& count) {
    RecordFilter f = filter;
    if (ArchiveStatus s = FillCoveredDays(*this, f); !s.Ok()) return s;
    std::vector<Binding> binds;
    const std::string text = sql::kCountFrom + WhereClause(FilterTerms(*m_impl, f, binds));
    return m_impl->db.CountOf(text, binds, count);
}

ArchiveStatus Archive::RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) {
    out.reset();
    return EachRecord(*m_impl, RecordSelect(*m_impl) + sql::kWhereId, {id}, [&](const ArchivedRecord& r) {
        out = r;
        return false;
    });
}

ArchiveStatus Archive::RecordsAfter(std::int64_t afterId, std::size_t limit, std::vector<ArchivedRecord>& out) {
    ListQuery q;
    q.filter.afterId = afterId;
    q.sort = SortKey::ArchiveOrder;
    q.limit = limit;
    return List(q, out);
}

ArchiveStatus Archive::LastId(std::int64_t& id) {
    id = 0;
    const int rc = m_impl->db.ReadInt(sql::kLastRecordId, id);
    return rc == SQLITE_OK ? ArchiveStatus{} : m_impl->db.FromSqlite(rc, "read");
}

ArchiveStatus Archive::Instruments(std::vector<InstrumentSummary>& out) {
    Impl& m = *m_impl;
    return m.db.EachRow(ArchivedAtFollowsId(m) ? sql::kInstrumentsByIds : sql::kInstrumentsByRecords, {},
                        [&](const Statement& s) {
                            out.push_back({FromUtf8(s.Text(0)), s.Int(1), s.Text(2), s.Text(3)});
                            return true;
                        });
}

}  // namespace quillet::archive
