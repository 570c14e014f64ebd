// Listing the central archive (see central_listing.h), and what a reader can
// verify there.
#include "central/central_listing.h"

#include "archive/folding.h"
#include "calendar/calendar.h"
#include "central/central_impl.h"
#include "lang/text_codec.h"
#include "statistics/readings.h"

namespace quillet::central {
namespace sql {

// The columns of a listed record, in the order the reader expects.
constexpr std::string_view kRecordColumns =
    "SELECT r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode,"
    " r.alcohol, r.license, r.officer, r.archived_at, d.name, d.address, d.place, d.plate, d.department";
constexpr std::string_view kCountColumns = "SELECT count(*)";
constexpr std::string_view kRecordFrom = " FROM quillet.record r";
constexpr std::string_view kDayTallyFrom = " FROM quillet.day_tally r";
constexpr std::string_view kJoinInstrument = " JOIN quillet.instrument i ON i.id = r.instrument_id";
constexpr std::string_view kJoinDetails = " LEFT JOIN quillet.details_current d ON d.record_id = r.id";
// What a login may read: the view carries the details as it may see them.
constexpr std::string_view kReadableFrom = " FROM quillet.readable_record r";
constexpr std::string_view kReadableDetails =
    " CROSS JOIN LATERAL (SELECT r.name, r.address, r.place, r.plate, r.department) d";

// Filter terms; each takes the next parameter where it has a $.
constexpr std::string_view kWhereInstrument = "i.identifier = ANY($%)";  // a text[] parameter
// The same without the instrument joined: their ids, looked up once.
constexpr std::string_view kWhereInstrumentId =
    "r.instrument_id = ANY(ARRAY(SELECT id FROM quillet.instrument WHERE identifier = ANY($%)))";
// One instrument over what a login may read: its id as a scalar. Through
// the view's security barrier the array form above cost some 45 ms a page
// of 50 records against 1 ms for this (PostgreSQL 15).
constexpr std::string_view kWhereOneInstrumentId =
    "r.instrument_id = (SELECT id FROM quillet.instrument WHERE identifier = $%)";
// The days from and to, after the date key column (DateKeyColumn).
constexpr std::string_view kWhereFrom = " >= $%";
constexpr std::string_view kWhereTo = " <= $%";
constexpr std::string_view kWhereId = "r.id = $%";
// The three test modes (archive::TestMode): the mode byte 0, 1, any other.
constexpr std::string_view kWhereActive = "r.mode = 0";
constexpr std::string_view kWherePassive = "r.mode = 1";
constexpr std::string_view kWhereRefusal = "r.mode NOT IN (0, 1)";
// Above a threshold: the texts above it (CentralQuery::aboveTexts), a text[].
constexpr std::string_view kWhereAbove = "r.alcohol = ANY($%)";
// The distinct readings of a filter's records, for ResolveAbove.
constexpr std::string_view kDistinctReadings = "SELECT DISTINCT r.alcohol";
constexpr std::string_view kWhereLicense = "r.license = $%";
constexpr std::string_view kWhereAfter = "r.id > $%";
constexpr std::string_view kWhereStation =
    "EXISTS (SELECT 1 FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
    " WHERE p.record_id = r.id AND s.name = $%)";
// Case-blind search over identifier, record number ("%06d"), licence,
// officer, and the subject's name and plate. The needle comes folded by the
// program (archive::FoldForSearch); each column ({column}) is folded here
// with the same table (archive::ServerFoldingTable): translate() from $F to
// $T for the characters that fold to one, and, only in a text
// holding one of the few that fold to several ($X, a bracket of them), a
// look-up of each character in $E (text[]) for its folding in $R. So the
// result does not depend on the server's locale or collation, and matches
// what the local search matches.
constexpr std::string_view kFolded =
    "CASE WHEN {column} ~ $X THEN (SELECT string_agg(coalesce(($R::text[])[array_position($E::text[], c)], c), ''"
    " ORDER BY n) FROM regexp_split_to_table(translate({column}, $F, $T), '') WITH ORDINALITY AS f(c, n))"
    " ELSE translate({column}, $F, $T) END";
constexpr std::string_view kSearchedColumns[] = {"i.identifier", "r.license", "r.officer",
                                                "coalesce(d.name, '')", "coalesce(d.plate, '')"};
constexpr std::string_view kSearchNumber =
    "strpos(CASE WHEN r.record_number BETWEEN 0 AND 999999 THEN lpad(r.record_number::text, 6, '0')"
    " ELSE r.record_number::text END, $%) > 0";

// Sort columns; texts compare by their bytes, as the local archive does.
constexpr std::string_view kSortIdentifier = "i.identifier COLLATE \"C\"";
constexpr std::string_view kSortNumber = "r.record_number";
constexpr std::string_view kSortArchivedAt = "r.archived_at COLLATE \"C\"";
// No details and an empty detail sort alike, ahead of every filled one (as
// in the local archive).
constexpr std::string_view kSortName = "coalesce(d.name, '') COLLATE \"C\"";
constexpr std::string_view kSortAddress = "coalesce(d.address, '') COLLATE \"C\"";
constexpr std::string_view kSortPlace = "coalesce(d.place, '') COLLATE \"C\"";
constexpr std::string_view kSortPlate = "coalesce(d.plate, '') COLLATE \"C\"";
constexpr std::string_view kSortDepartment = "coalesce(d.department, '') COLLATE \"C\"";
constexpr std::string_view kSortTime = "r.time COLLATE \"C\"";
constexpr std::string_view kSortMode = "r.mode";
constexpr std::string_view kSortAlcohol = "r.alcohol COLLATE \"C\"";
constexpr std::string_view kSortLicense = "r.license COLLATE \"C\"";
constexpr std::string_view kSortOfficer = "r.officer COLLATE \"C\"";
constexpr std::string_view kSortId = "r.id";

// The LEFT JOIN keeps an instrument without records, with a count of 0 and empty texts in place of
// the NULLs that min and max would give.
constexpr std::string_view kInstruments = R"sql(
SELECT i.identifier, count(r.id), coalesce(min(r.archived_at COLLATE "C"), ''), coalesce(max(r.archived_at COLLATE "C"), '')
FROM quillet.instrument i LEFT JOIN quillet.record r ON r.instrument_id = i.id
GROUP BY i.identifier ORDER BY i.identifier COLLATE "C"
)sql";

// Every station's provenance of one record, oldest first.
constexpr std::string_view kProvenanceOf = R"sql(
SELECT s.name, p.local_id, p.archived_at, p.download_id, p.chain, p.pushed_at::text, p.archive_id
FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id
WHERE p.record_id = $1 ORDER BY p.pushed_at, s.name COLLATE "C", p.local_id
)sql";

// max() over an empty table is NULL; coalesce makes it 0.
constexpr std::string_view kLastId = "SELECT coalesce(max(id), 0) FROM quillet.record";

constexpr std::string_view kStations = "SELECT name FROM quillet.station ORDER BY name COLLATE \"C\"";

}  // namespace sql

namespace {

// The search term: the folded needle ($%) within any folded column.
const std::string& WhereSearch() {
    // Built on first use and kept, since the text is the same for every search; only the needle
    // and the folding table vary, and they travel as parameters. strpos looks for the needle
    // literally, so % and _ in a search are ordinary characters.
    static const std::string term = [] {
        std::string where = "(" + std::string(sql::kSearchNumber);
        for (std::string_view column : sql::kSearchedColumns) {
            std::string folded(sql::kFolded);
            const std::string mark = "{column}";
            // The search goes on after the inserted name, so text just put in is not looked at
            // again.
            for (std::size_t at = folded.find(mark); at != std::string::npos; at = folded.find(mark, at + column.size()))
                folded.replace(at, mark.size(), column);
            where += " OR strpos(" + folded + ", $%) > 0";
        }
        // The outer brackets hold the ORs together once Term joins this with other conditions by
        // AND.
        return where + ")";
    }();
    return term;
}

// A listing's SQL and its parameters, put together from the fragments
// above. "$%" in a fragment is the value added with it; "$F", "$T", "$X",
// "$E" and "$R" are the folding table's parts (see kFolded).
class QueryText {
public:
    // The value is added before the fragment is read, so its number is fixed even if folding
    // parameters follow it. Each $% in the fragment gets that one number: the search term names
    // its needle many times but sends it once. The text is read in a single pass and inserted
    // numbers are not read again. The first term opens with WHERE, later ones with AND.
    void Term(std::string_view fragment, std::optional<std::string> value) {
        std::string index;
        if (value) {
            params.emplace_back(std::move(value));
            index = "$" + std::to_string(params.size());
        }
        std::string text;
        for (std::size_t i = 0; i < fragment.size(); ++i) {
            if (fragment[i] == '$' && i + 1 < fragment.size()) {
                const char next = fragment[i + 1];
                if (next == '%') { text += index; ++i; continue; }
                if (std::string_view("FTXER").find(next) != std::string_view::npos) {
                    text += FoldParam(next);
                    ++i;
                    continue;
                }
            }
            // A $ followed by anything but the marks above is copied as it stands.
            text.push_back(fragment[i]);
        }
        where += (where.empty() ? " WHERE " : " AND ") + text;
    }
    // Every term so far, OR `fragment` with `value` ("this record too").
    void OrAlso(std::string_view fragment, std::string value) {
        if (where.empty()) return;  // every record is listed anyway
        // Mode 2 or record 7 turns " WHERE r.mode = $1" into " WHERE ((r.mode = $1) OR r.id =
        // $2)". The inner brackets keep the earlier ANDs together, and the outer ones let a later
        // term apply to the whole.
        const std::string all = where.substr(std::string_view(" WHERE ").size());
        where.clear();
        // With `where` emptied, Term writes a fresh " WHERE ..." while the parameter numbers run
        // on; the prefix is cut off again below.
        Term(fragment, std::move(value));
        where = " WHERE ((" + all + ") OR " + where.substr(std::string_view(" WHERE ").size()) + ")";
    }

    // Either empty or starting with " WHERE "; OrAlso relies on this when it cuts the prefix off.
    std::string where;
    std::vector<pq::Param> params;

private:
    // The folding table goes along once per statement, however many
    // columns fold with it.
    std::string FoldParam(char which) {
        if (foldFrom == 0) {
            const archive::ServerFolding& folding = archive::ServerFoldingTable();
            std::string bracket = "[";
            for (const std::string& c : folding.expandFrom) bracket += c;
            bracket += "]";
            for (std::string value : {folding.from, folding.to, bracket, pq::TextArray(folding.expandFrom),
                                      pq::TextArray(folding.expandTo)})
                params.emplace_back(std::move(value));
            foldFrom = params.size() - 4;
        }
        return "$" + std::to_string(foldFrom + std::string_view("FTXER").find(which));
    }
    std::size_t foldFrom = 0;  // the parameter number of $F; $T, $X, $E and $R follow it
};

std::string CentralSortClause(archive::SortKey key, bool descending, calendar::DateOrder dateOrder) {
    using archive::SortKey;
    const std::string dir = descending ? " DESC" : "";
    auto one = [&](std::string_view column) { return std::string(column) + dir; };
    // Records without a date come first, as in the local archive.
    auto nullsFirst = [&](std::string_view column) {
        return one(column) + (descending ? " NULLS LAST" : " NULLS FIRST");
    };
    std::string order;
    switch (key) {
        case SortKey::Standard:
            order = one(sql::kSortIdentifier) + ", " + one(sql::kSortNumber) + ", " + one(sql::kSortArchivedAt);
            break;
        case SortKey::ArchiveOrder: break;
        case SortKey::Instrument: order = one(sql::kSortIdentifier); break;
        case SortKey::RecordNumber: order = one(sql::kSortNumber); break;
        case SortKey::Date:
            order = nullsFirst(DateKeyColumn(dateOrder));
            break;
        case SortKey::Time: order = one(sql::kSortTime); break;
        case SortKey::Mode: order = one(sql::kSortMode); break;
        case SortKey::Alcohol: order = one(sql::kSortAlcohol); break;
        case SortKey::License: order = one(sql::kSortLicense); break;
        case SortKey::Officer: order = one(sql::kSortOfficer); break;
        case SortKey::ArchivedAt: order = one(sql::kSortArchivedAt); break;
        case SortKey::Name: order = one(sql::kSortName); break;
        case SortKey::Address: order = one(sql::kSortAddress); break;
        case SortKey::Place: order = one(sql::kSortPlace); break;
        case SortKey::Plate: order = one(sql::kSortPlate); break;
        case SortKey::Department: order = one(sql::kSortDepartment); break;
    }
    return " ORDER BY " + (order.empty() ? std::string() : order + ", ") + one(sql::kSortId);
}

}  // namespace

const std::string_view kListedRecordColumns = sql::kRecordColumns;

// Row `row` of a kRecordColumns result into `out`.
void ReadCentralRecord(const pq::Result& r, int row, archive::ArchivedRecord& out) {
    out.id = r.Int(row, 0);
    archive::FrameFromBytes(r.Bytes(row, 1), out.frame);
    crypto::DigestFromBytes(r.Bytes(row, 2), out.frameSha);
    out.instrument = FromUtf8(r.Text(row, 3));
    out.recordNumber = r.Int(row, 4);
    out.date = FromUtf8(r.Text(row, 5));
    out.time = FromUtf8(r.Text(row, 6));
    out.dateKey = r.IsNull(row, 7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(r.Int(row, 7)));
    out.mode = static_cast<std::uint8_t>(r.Int(row, 8));
    out.alcohol = FromUtf8(r.Text(row, 9));
    out.license = FromUtf8(r.Text(row, 10));
    out.officer = FromUtf8(r.Text(row, 11));
    out.archivedAt = std::string(r.Text(row, 12));
    out.downloadId = 0;
    out.chain.fill(0);
    for (int f = 0; f < archive::kDetailsFieldCount; ++f)
        *archive::DetailsFieldOf(out.details, f) =
            r.IsNull(row, 13 + f) ? std::u16string() : FromUtf8(r.Text(row, 13 + f));
}

std::string_view DateKeyColumn(calendar::DateOrder order) {
    return order == calendar::DateOrder::MonthDay ? "r.date_key_md" : "r.date_key";
}

std::string TextArrayOf(const std::vector<std::u16string>& items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const std::u16string& item : items) texts.push_back(ToUtf8(item));
    return pq::TextArray(texts);
}

CentralStatus BuildQuery(const CentralQuery& q, std::string_view columns, bool withOrder, std::string& text,
                         std::vector<pq::Param>& params, QueryJoins joins,
                         const std::vector<std::u16string>& aboveTexts) {
    const archive::RecordFilter& f = q.query.filter;
    if (f.downloadId)
        return Fail(CentralError::Server, "a download belongs to one desk's archive; the central archive "
                                          "cannot be filtered by it");
    // The search reads the identifier and the subject's name and plate.
    if (!f.search.empty()) joins = {.readable = joins.readable, .extra = joins.extra};
    QueryText t;
    // Over what a login may read (a view with a security barrier) the
    // instruments go by their ids: a condition on the joined identifier
    // cannot reach the view's index, and the month of one instrument would
    // be read as the month of every instrument.
    if (joins.readable && f.instruments.size() == 1)
        t.Term(sql::kWhereOneInstrumentId, ToUtf8(f.instruments.front()));
    else if (!f.instruments.empty())
        t.Term(joins.instrument && !joins.readable ? sql::kWhereInstrument : sql::kWhereInstrumentId,
               TextArrayOf(f.instruments));
    const std::string day(DateKeyColumn(f.dateOrder));
    if (f.fromDate) t.Term(day + std::string(sql::kWhereFrom), std::to_string(*f.fromDate));
    if (f.toDate) t.Term(day + std::string(sql::kWhereTo), std::to_string(*f.toDate));
    if (f.mode)
        t.Term(*f.mode == archive::TestMode::Active    ? sql::kWhereActive
               : *f.mode == archive::TestMode::Passive ? sql::kWherePassive
                                                       : sql::kWhereRefusal,
               std::nullopt);
    if (f.above) t.Term(sql::kWhereAbove, TextArrayOf(aboveTexts));
    if (!f.search.empty()) t.Term(WhereSearch(), ToUtf8(archive::FoldForSearch(f.search)));
    if (!f.license.empty()) t.Term(sql::kWhereLicense, ToUtf8(f.license));
    if (f.afterId) t.Term(sql::kWhereAfter, std::to_string(*f.afterId));
    if (!q.station.empty()) t.Term(sql::kWhereStation, ToUtf8(q.station));
    if (f.alsoId) t.OrAlso(sql::kWhereId, std::to_string(*f.alsoId));
    text = std::string(columns) + std::string(joins.readable   ? sql::kReadableFrom
                                              : joins.dayTally ? sql::kDayTallyFrom
                                                               : sql::kRecordFrom);
    if (joins.instrument) text += sql::kJoinInstrument;
    if (joins.details) text += joins.readable ? sql::kReadableDetails : sql::kJoinDetails;
    text += joins.extra;
    text += t.where;
    if (withOrder) {
        text += CentralSortClause(q.query.sort, q.query.descending, f.dateOrder);
        if (q.query.limit) text += " LIMIT " + std::to_string(q.query.limit);
        if (q.query.offset) text += " OFFSET " + std::to_string(q.query.offset);
    }
    params = std::move(t.params);
    return {};
}

CentralStatus ResolveAbove(CentralArchive::Impl& c, const CentralQuery& q, std::vector<std::u16string>& aboveTexts) {
    aboveTexts.clear();
    const std::optional<statistics::Threshold> above = q.query.filter.above;
    if (!above) return {};
    CentralQuery readings = q;
    readings.query.filter.above.reset();
    readings.query.filter.alsoId.reset();
    std::string text;
    std::vector<pq::Param> params;
    QueryJoins joins;
    joins.instrument = !readings.query.filter.instruments.empty();
    joins.details = false;
    if (CentralStatus s = BuildQuery(readings, sql::kDistinctReadings, false, text, params, joins); !s.Ok())
        return s;
    pq::Result r = c.conn->Exec(text, params);
    if (!r.Ok()) return c.FromResult(r, "reading the readings");
    for (int row = 0; row < r.Rows(); ++row) {
        std::u16string reading = FromUtf8(r.Text(row, 0));
        const std::optional<statistics::Reading> value = statistics::ReadReading(reading);
        if (value && statistics::IsAbove(*value, *above)) aboveTexts.push_back(std::move(reading));
    }
    return {};
}

CentralStatus CentralArchive::ForEach(const CentralQuery& query,
                                      const std::function<bool(const archive::ArchivedRecord&)>& each) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::vector<std::u16string> above;
    status = ResolveAbove(*m_impl, query, above);
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery(query, sql::kRecordColumns, true, text, params, {}, above);
    if (!status.Ok()) return status;
    // Each record with the certificate covering it, from every desk's
    // ledger, as a desk's own listing fills it (ledger/ledger.h).
    ledger::CoverageIndex coverage;
    status = Coverage(coverage);
    if (!status.Ok()) return status;
    // And its QA status, by the same rules (ledger/quality.h).
    std::vector<ledger::LedgerEntry> current;
    status = CurrentLedger(current);
    if (!status.Ok()) return status;
    const ledger::QualityIndex quality(current, query.query.filter.quality);
    const calendar::DateOrder order = query.query.filter.dateOrder;
    pq::Connection& c = *m_impl->conn;
    if (!c.Send(text, params)) return m_impl->FromResult(pq::Result(), "listing records");
    archive::ArchivedRecord record;
    for (;;) {
        pq::Result r = c.Next();
        if (r.Status() == PGRES_SINGLE_TUPLE) {
            ReadCentralRecord(r, 0, record);
            const std::optional<std::int32_t> day =
                order == calendar::DateOrder::DayMonth ? record.dateKey : calendar::DateKey(record.date, order);
            if (!coverage.Empty()) record.calibration = coverage.Certificate(record.instrument, day);
            record.qa = quality.Of(record.instrument, record.officer, day);
            if (!each(record)) {
                c.Cancel();
                return {};
            }
            continue;
        }
        if (!r.Ok()) return m_impl->FromResult(r, "listing records");
        return {};
    }
}

// Copies every record into memory. After a failure midway `out` keeps the records that had
// arrived.
CentralStatus CentralArchive::List(const CentralQuery& query, std::vector<archive::ArchivedRecord>& out) {
    out.clear();
    return ForEach(query, [&](const archive::ArchivedRecord& r) {
        out.push_back(r);
        return true;
    });
}

CentralStatus CentralArchive::Count(const CentralQuery& query, std::int64_t& count) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::vector<std::u16string> above;
    status = ResolveAbove(*m_impl, query, above);
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery(query, sql::kCountColumns, false, text, params, {}, above);
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(text, params);
    if (!r.Ok()) return m_impl->FromResult(r, "counting records");
    count = r.Int(0, 0);
    return {};
}

CentralStatus CentralArchive::Instruments(std::vector<archive::InstrumentSummary>& out) {
    out.clear();
    pq::Result r;
    const CentralStatus status = m_impl->CheckedRead(sql::kInstruments, {}, "listing instruments", r);
    if (!status.Ok()) return status;
    for (int row = 0; row < r.Rows(); ++row) {
        archive::InstrumentSummary s;
        s.identifier = FromUtf8(r.Text(row, 0));
        s.records = r.Int(row, 1);
        s.firstArchivedAt = std::string(r.Text(row, 2));
        s.lastArchivedAt = std::string(r.Text(row, 3));
        out.push_back(std::move(s));
    }
    return {};
}

CentralStatus CentralArchive::Stations(std::vector<std::u16string>& out) {
    out.clear();
    pq::Result r;
    const CentralStatus status = m_impl->CheckedRead(sql::kStations, {}, "listing stations", r);
    if (!status.Ok()) return status;
    for (int row = 0; row < r.Rows(); ++row) out.push_back(FromUtf8(r.Text(row, 0)));
    return {};
}

CentralStatus CentralArchive::ProvenanceOf(std::int64_t recordId, std::vector<Provenance>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kProvenanceOf, {std::to_string(recordId)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record's provenance");
    for (int row = 0; row < r.Rows(); ++row) {
        Provenance p;
        p.station = FromUtf8(r.Text(row, 0));
        p.localId = r.Int(row, 1);
        p.archivedAt = std::string(r.Text(row, 2));
        p.downloadId = r.Int(row, 3);
        crypto::DigestFromBytes(r.Bytes(row, 4), p.chain);
        p.pushedAt = std::string(r.Text(row, 5));
        if (!r.IsNull(row, 6)) {
            const std::vector<std::uint8_t> id = r.Bytes(row, 6);
            if (id.size() == archive::ArchiveId{}.size()) {
                p.archiveId.emplace();
                std::copy(id.begin(), id.end(), p.archiveId->begin());
            }
        }
        out.push_back(std::move(p));
    }
    return {};
}

// An id that is not there is no error: the status is good and `out` stays empty. Unlike ForEach,
// this does not look up the certificate covering the record.
CentralStatus CentralArchive::RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out) {
    out.reset();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    // Put together without QueryText, so the $% of kWhereId is replaced by hand with $1, the only
    // parameter.
    const std::string text = std::string(sql::kRecordColumns) + std::string(sql::kRecordFrom) +
                             std::string(sql::kJoinInstrument) + std::string(sql::kJoinDetails) + " WHERE " +
                             std::string(sql::kWhereId).replace(std::string(sql::kWhereId).find("$%"), 2, "$1");
    pq::Result r = m_impl->conn->Exec(text, {std::to_string(id)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record");
    if (r.Rows() > 0) {
        out.emplace();
        ReadCentralRecord(r, 0, *out);
    }
    return {};
}

// Gives 0 for an archive without records.
CentralStatus CentralArchive::LastId(std::int64_t& id) {
    id = 0;
    pq::Result r = m_impl->conn->Exec(sql::kLastId);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the newest record");
    id = r.Int(0, 0);
    return {};
}

// Checks each record's frame by itself, in the order of the ids; the chain values play no part,
// since a listed record carries none. Damage and a stop by the caller both return a good status,
// so the outcome is in `result`: `intact` becomes true only after a walk to the end without a
// mismatch.
CentralStatus CentralArchive::Verify(const archive::VerifyProgress& progress, archive::VerifyResult& result) {
    result = {};
    CentralQuery all;
    all.query.sort = archive::SortKey::ArchiveOrder;
    std::int64_t total = 0;
    // The total only serves progress. It is counted by a separate statement, so records pushed in
    // between can take `checked` past it.
    CentralStatus status = Count(all, total);
    if (!status.Ok()) return status;
    // ForEach reports success when the callback ends it, so this flag is what tells a stop from a
    // completed walk.
    bool stopped = false;
    status = ForEach(all, [&](const archive::ArchivedRecord& r) {
        const std::string reason = archive::FrameMismatch(r);
        if (!reason.empty()) {
            result.firstDamagedId = r.id;
            // Positions count from 1: after 10 good records the damaged one is at 11, while
            // `checked` stays at 10.
            result.firstDamagedPosition = result.checked + 1;
            result.reason = reason;
            return false;
        }
        ++result.checked;
        // Asks at 4096, 8192 and so on, so the callback does not slow down every record; a smaller
        // archive gets only the closing call below.
        if (progress && result.checked % 4096 == 0 && !progress(result.checked, total)) {
            stopped = true;
            return false;
        }
        return true;
    });
    if (!status.Ok()) return status;
    if (stopped) {
        result.reason = "stopped";
        return {};
    }
    // Returns before `intact` is set; the callback has already filled in the id, the position and
    // the reason.
    if (result.firstDamagedId) return {};
    // Reports the final count, which is seldom a multiple of 4096. The answer is ignored because
    // nothing is left to stop.
    if (progress) progress(result.checked, total);
    result.intact = true;
    return {};
}

}  // namespace quillet::central
