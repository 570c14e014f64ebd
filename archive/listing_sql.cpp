// Filters and sorts as SQL: the terms, the ORDER BY clauses and the
// statement of a whole listing (see listing.h for how a query becomes SQL).
#include "archive/listing_impl.h"

#include "archive/quality_lookup.h"
#include "archive/search.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <span>

namespace quillet::archive {
namespace {

namespace sql {
// A listed record: its columns in the order ReadRecordRow reads them, and
// from version 2 the subject's latest details.
constexpr const char* kRecordColumns =
    "r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode, "
    "r.alcohol, r.license, r.officer, r.archived_at, r.download_id, r.chain";
// The same for a listing of texts, at the same places: no frame, download
// or chain value, which a sorted listing would otherwise carry through the
// sort (the frame is most of a record's bytes).
constexpr const char* kTextColumns =
    "r.id, NULL, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode, "
    "r.alcohol, r.license, r.officer, r.archived_at, NULL, NULL";
constexpr const char* kRecordFrom = " FROM record r LEFT JOIN instrument i ON i.id = r.instrument_id";
constexpr const char* kDetailsColumns = ", d.name, d.address, d.place, d.plate, d.department";
constexpr const char* kNoDetailsColumns = ", NULL, NULL, NULL, NULL, NULL";

// Filter terms; each ? is a value bound with it.
constexpr const char* kWhereInstrumentIn = "r.instrument_id IN (SELECT id FROM instrument WHERE identifier IN (";
constexpr const char* kWhereAnyInstrument = "r.instrument_id IN (SELECT id FROM instrument)";
// The three test modes (TestMode): the mode byte 0, 1, any other.
constexpr const char* kWhereActive = "r.mode = 0";
constexpr const char* kWherePassive = "r.mode = 1";
constexpr const char* kWhereRefusal = "r.mode NOT IN (0, 1)";
// Above a threshold, the threshold's text bound (ReadingAboveCall).
constexpr const char* kWhereAbove = "quillet_above(r.alcohol, ?)";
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
constexpr const char* kSkip = " LIMIT -1 OFFSET ?";

// The writer's mark (schema version 3).
constexpr const char* kArchivedAtFollowsId =
    "SELECT value FROM archive_state WHERE name = 'archived_at_follows_id'";
}  // namespace sql

}  // namespace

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
    return std::string(shared_sql::kUncoveredFunction) + "(r.instrument_id, " + dateKey + ")";
}

// quillet_above(alcohol, threshold): 1 when the reading lies above the
// threshold (statistics::IsAbove, the rule the statistics count by), 0
// otherwise, also for a threshold that does not read. The threshold is read
// once a statement: SQLite keeps it beside the bound value.
void ReadingAboveCall(sqlite3_context* context, int, sqlite3_value** args) {
    using statistics::Threshold;
    auto* threshold = static_cast<std::optional<Threshold>*>(sqlite3_get_auxdata(context, 1));
    if (!threshold) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
        auto* read = new std::optional<Threshold>(
            text ? statistics::ParseThreshold(FromUtf8(std::string_view(
                       text, static_cast<std::size_t>(sqlite3_value_bytes(args[1])))))
                 : std::nullopt);
        sqlite3_set_auxdata(context, 1, read, [](void* p) { delete static_cast<std::optional<Threshold>*>(p); });
        // SQLite may have dropped it at once (out of memory): read it again then.
        threshold = static_cast<std::optional<Threshold>*>(sqlite3_get_auxdata(context, 1));
        if (!threshold) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const auto* alcohol = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (!*threshold || !alcohol) {
        sqlite3_result_int(context, 0);
        return;
    }
    const std::optional<statistics::Reading> reading = statistics::ReadReading(
        FromUtf8(std::string_view(alcohol, static_cast<std::size_t>(sqlite3_value_bytes(args[0])))));
    sqlite3_result_int(context, reading && statistics::IsAbove(*reading, **threshold) ? 1 : 0);
}

}  // namespace

void AddReadingFunctions(sqlite3* db) {
    sqlite3_create_function(db, "quillet_above", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ReadingAboveCall,
                            nullptr, nullptr);
}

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
        terms.emplace_back(*f.mode == TestMode::Active    ? sql::kWhereActive
                           : *f.mode == TestMode::Passive ? sql::kWherePassive
                                                          : sql::kWhereRefusal);
    }
    if (f.above) {
        terms.emplace_back(sql::kWhereAbove);
        binds.emplace_back(ToUtf8(f.above->text));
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
    if (f.qaProblems) {
        // The function reads the lookup ReadyQuality made for the filter.
        terms.push_back(std::string("(") + kQaFunction + "(r.instrument_id, " + dateKey + ", r.officer) & ?) <> 0");
        binds.emplace_back(std::int64_t{*f.qaProblems});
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

bool NarrowedByIndex(const RecordFilter& f) { return !f.instruments.empty() || f.fromDate || f.toDate; }

std::string RecordSelect(const Archive::Impl& m, RecordColumns columns) {
    const bool details = m.version >= 2;
    return std::string("SELECT ") + (columns == RecordColumns::Texts ? sql::kTextColumns : sql::kRecordColumns) +
           (details ? sql::kDetailsColumns : sql::kNoDetailsColumns) + sql::kRecordFrom +
           (details ? shared_sql::kDetailsFrom : "");
}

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

std::string SortClause(Archive::Impl& m, SortKey key, bool descending, calendar::DateOrder order, bool plain) {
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

std::string ListingSql(Archive::Impl& m, const ListQuery& q, std::vector<Binding>& binds, RecordColumns columns) {
    std::string text = RecordSelect(m, columns) + WhereClause(FilterTerms(m, q.filter, binds)) +
                       SortClause(m, q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
    if (q.offset > 0) {
        text += sql::kSkip;
        binds.emplace_back(static_cast<std::int64_t>(q.offset));
    }
    return text;
}

}  // namespace quillet::archive
