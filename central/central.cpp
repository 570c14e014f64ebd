/*
 * Reads, edits and upgrades a shared PostgreSQL archive of records over one libpq connection.
 * Connect turns a service name or connection string into that connection, and the query methods
 * then run on it one after another. Filtered reads pass through BuildQuery, which yields the SQL
 * text together with its numbered parameters; ForEach streams the rows, and List and Verify are
 * built on it. Listing, counting and saving first require the schema version to equal this
 * program's, while Migrate is what raises it. Failures come back as a CentralStatus, and the
 * transactions opened here are rolled back before one is returned.
 */
#include "central/central.h"

#include "central/central_internal.h"
#include "central/central_sql.h"
#include "lang/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quillet::central {

// Migrate runs kMigrations[step - 1] to reach version step, so the array and kCurrentVersion must
// grow together; a mismatch would skip a script or index past the end.
static_assert(kCurrentVersion == static_cast<int>(sql::kMigrations.size()), "one migration per schema version");

namespace {


// Expects trimmed text, since the two URI forms are matched only at its very start. A single '='
// anywhere is enough for the key=value form; anything else is left for ConnectionString to treat
// as a service name.
bool LooksLikeConnectionString(const std::string& t) {
    return t.find('=') != std::string::npos || t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // For blank text both searches give npos, and substr would throw on such a start, so it
    // returns empty here.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "{"a","b"}": a text[] literal with every element quoted.
std::string TextArray(const std::vector<std::u16string>& items) {
    // An empty list gives "{}". The quotes keep commas, braces, blanks and the word NULL inside an
    // element from being read as array syntax.
    std::string out = "{";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ',';
        out += '"';
        for (char c : ToUtf8(items[k])) {
            // Going byte by byte is enough: in UTF-8 neither of these two characters occurs inside
            // a longer sequence. The element a"b becomes "a\"b".
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// On a wrong length it returns false and leaves out as it was, so the callers here fill it with
// zeros themselves.
bool CopyDigest(const std::vector<std::uint8_t>& bytes, archive::Sha256Digest& out) {
    if (bytes.size() != out.size()) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// Case folding as the local archive does it (ASCII, Latin-1 and the letters
// Windows-1252 adds), so a search finds the same records on both.
std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c = static_cast<char16_t>(c + 32);
        else if (c == 0x0160) c = 0x0161;
        else if (c == 0x0152) c = 0x0153;
        else if (c == 0x017D) c = 0x017E;
        else if (c == 0x0178) c = 0x00FF;
    }
    return out;
}

// A listing's SQL and its parameters, put together from the fragments of
// central_sql.h. "$%" in a fragment is the value added with it; "$F" and "$T"
// are the folding table's two texts.
class QueryText {
public:
    // The value is stored before the fragment is scanned, so its number is already known and "$%"
    // may occur more than once in a fragment. If the first term has a value and uses both folding
    // texts, it takes $1 and the texts $2 and $3; the next term's value is then $4. Without a
    // value "$%" would vanish from the text, so only fragments lacking it may be added that way.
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
                // The extra ++i steps over the second character of the marker. A '$' followed by
                // anything else is copied unchanged.
                if (next == '%') { text += index; ++i; continue; }
                if (next == 'F' || next == 'T') { text += FoldParam(next); ++i; continue; }
            }
            text.push_back(fragment[i]);
        }
        where += (where.empty() ? " WHERE " : " AND ") + text;
    }

    // Empty until the first term, and from then on starts with " WHERE ", so it can be appended
    // straight after the FROM clause in both cases.
    std::string where;
    // The position is the number: params[0] is $1. Nothing may be inserted or removed once a term
    // refers to it.
    std::vector<pq::Param> params;

private:
    // Adds both texts on the first use and hands out the same two numbers afterwards, however many
    // terms fold.
    std::string FoldParam(char which) {
        if (foldFrom == 0) {
            params.emplace_back(std::string(sql::kFoldFrom));
            foldFrom = params.size();
            params.emplace_back(std::string(sql::kFoldTo));
            foldTo = params.size();
        }
        return "$" + std::to_string(which == 'F' ? foldFrom : foldTo);
    }
    // Zero means not added yet, which works because parameter numbers start at 1.
    std::size_t foldFrom = 0;
    std::size_t foldTo = 0;
};

// The record id closes every ordering, so rows with equal keys keep a fixed order and pages cut
// with LIMIT and OFFSET neither repeat nor miss any while the data stays the same. Descending
// turns each column round, the id included.
std::string OrderBy(archive::SortKey key, bool descending, archive::DateOrder dateOrder) {
    using archive::SortKey;
    const std::string dir = descending ? " DESC" : "";
    auto one = [&](std::string_view column) { return std::string(column) + dir; };
    // Records without a date come first, as in the local archive.
    auto nullsFirst = [&](std::string_view column) {
        // PostgreSQL treats NULL as larger than any value, so its default would put undated
        // records last when ascending. Descending is the exact reverse, with them at the end.
        return one(column) + (descending ? " NULLS LAST" : " NULLS FIRST");
    };
    std::string order;
    switch (key) {
        case SortKey::Standard:
            order = one(sql::kSortIdentifier) + ", " + one(sql::kSortNumber) + ", " + one(sql::kSortArchivedAt);
            break;
        // Leaves order empty, so the id alone decides.
        case SortKey::ArchiveOrder: break;
        case SortKey::Instrument: order = one(sql::kSortIdentifier); break;
        case SortKey::RecordNumber: order = one(sql::kSortNumber); break;
        case SortKey::Date:
            order = nullsFirst(dateOrder == archive::DateOrder::MonthDay ? sql::kSortDateMonthDay : sql::kSortDate);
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

// The column numbers follow the order of sql::kRecordColumns and must change with it. ForEach
// passes the same record object for row after row, so every field has to be assigned on each call,
// empty ones too, or a value from the previous row would remain.
void ReadRecord(const pq::Result& r, int row, archive::ArchivedRecord& out) {
    out.id = r.Int(row, 0);
    const std::vector<std::uint8_t> frame = r.Bytes(row, 1);
    out.frame.fill(0);
    // The frame has a fixed size: a shorter value keeps zeros at its end and a longer one is cut,
    // so an odd length in the database cannot write past the array.
    std::copy_n(frame.begin(), std::min(frame.size(), out.frame.size()), out.frame.begin());
    if (!CopyDigest(r.Bytes(row, 2), out.frameSha)) out.frameSha.fill(0);
    out.instrument = FromUtf8(r.Text(row, 3));
    out.recordNumber = r.Int(row, 4);
    out.date = FromUtf8(r.Text(row, 5));
    out.time = FromUtf8(r.Text(row, 6));
    // A NULL stays "no date" instead of turning into the number 0.
    out.dateKey = r.IsNull(row, 7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(r.Int(row, 7)));
    out.mode = static_cast<std::uint8_t>(r.Int(row, 8));
    out.alcohol = FromUtf8(r.Text(row, 9));
    out.license = FromUtf8(r.Text(row, 10));
    out.officer = FromUtf8(r.Text(row, 11));
    out.archivedAt = std::string(r.Text(row, 12));
    // The download number and the chain value belong to one station's archive, not to the shared
    // record; ProvenanceOf gives them per station.
    out.downloadId = 0;
    out.chain.fill(0);
    // Columns 13 to 17 hold the five details in the index order of DetailsFieldOf. NULL is read as
    // an empty text.
    for (int f = 0; f < 5; ++f)
        *archive::DetailsFieldOf(out.details, f) =
            r.IsNull(row, 13 + f) ? std::u16string() : FromUtf8(r.Text(row, 13 + f));
}


}  // namespace

// Text and params are written only on success and belong together, as the text refers to the
// parameters by number. Conditions are joined with AND, and a filter field left empty adds none.
// With withOrder false the sort, limit and offset are left out, so Count gets the number of all
// matching records and not the size of one page.
CentralStatus BuildQuery(const CentralQuery& q, std::string_view columns, bool withOrder, std::string& text,
                        std::vector<pq::Param>& params) {
        const archive::RecordFilter& f = q.query.filter;
        // Refused rather than ignored, because ignoring it would return more records than were
        // asked for.
        if (f.downloadId)
            return Fail(CentralError::Server, "a download belongs to one desk's archive; the central archive "
                                              "cannot be filtered by it");
        QueryText t;
        // The whole list travels as one array parameter, so the SQL stays the same for one
        // instrument or twenty.
        if (!f.instruments.empty()) t.Term(sql::kWhereInstrument, TextArray(f.instruments));
        // The same date order picks the sort column in OrderBy, so the range and the sorting
        // follow one reading of the date.
        const bool monthDay = f.dateOrder == archive::DateOrder::MonthDay;
        if (f.fromDate) t.Term(monthDay ? sql::kWhereFromMonthDay : sql::kWhereFrom, std::to_string(*f.fromDate));
        if (f.toDate) t.Term(monthDay ? sql::kWhereToMonthDay : sql::kWhereTo, std::to_string(*f.toDate));
        if (f.mode) t.Term(sql::kWhereMode, std::to_string(*f.mode));
        // Only the search text is folded here; the license below is passed with its case
        // unchanged.
        if (!f.search.empty()) t.Term(sql::kWhereSearch, ToUtf8(Folded(f.search)));
        if (!f.license.empty()) t.Term(sql::kWhereLicense, ToUtf8(f.license));
        if (f.afterId) t.Term(sql::kWhereAfter, std::to_string(*f.afterId));
        if (!q.station.empty()) t.Term(sql::kWhereStation, ToUtf8(q.station));
        text = std::string(columns) + std::string(sql::kRecordFrom) + t.where;
        if (withOrder) {
            text += OrderBy(q.query.sort, q.query.descending, f.dateOrder);
            // Zero means no limit. These two are plain numbers written into the text, not
            // parameters: limit 50 with offset 100 gives " LIMIT 50 OFFSET 100".
            if (q.query.limit) text += " LIMIT " + std::to_string(q.query.limit);
            if (q.query.offset) text += " OFFSET " + std::to_string(q.query.offset);
        }
        params = std::move(t.params);
        return {};
    }

// Accepts exactly one version, because the queries here are written for that schema.
CentralStatus CentralArchive::Impl::CheckCurrent() {
        int version = 0;
        CentralStatus status = Version(version);
        if (!status.Ok()) return status;
        const std::string prefix = "the central archive " + describe + ": ";
        // Must come before the "older" test, which 0 would also meet, so that an archive never set
        // up gets its own error.
        if (version == 0)
            return Fail(CentralError::NoSchema,
                        prefix + "has no schema yet; the owner creates it with 'quillet-cli central init'");
        if (version < kCurrentVersion)
            return Fail(CentralError::TooOld, prefix + "schema version " + std::to_string(version) +
                                                  " is older than this program's " + std::to_string(kCurrentVersion) +
                                                  "; the owner upgrades it with 'quillet-cli central init'");
        if (version > kCurrentVersion)
            return Fail(CentralError::TooNew, prefix + "schema version " + std::to_string(version) +
                                                  " was made by a later version of Quillet");
        return {};
    }

// Reports 0 when there is no version table. The table is looked for first because selecting from a
// missing one is an error, and Migrate calls this inside a transaction, which PostgreSQL would
// then abort.
CentralStatus CentralArchive::Impl::Version(int& version) {
        pq::Result has = conn->Exec(sql::kHasVersionTable);
        if (!has.Ok()) return FromResult(has, "reading the schema version");
        // PostgreSQL sends a true boolean as the text "t".
        if (has.Text(0, 0) != "t") {
            version = 0;
            return {};
        }
        pq::Result v = conn->Exec(sql::kSchemaVersion);
        if (!v.Ok()) return FromResult(v, "reading the schema version");
        version = static_cast<int>(v.Int(0, 0));
        return {};
    }

// A plain name such as central-1 becomes "service=central-1"; text with '=' or a URI prefix is
// used as it is. Either way libpq parses it before any connection is tried, and conninfo is set
// only if everything passes.
CentralStatus ConnectionString(const std::string& target, std::string& conninfo) {
    const std::string t = Trimmed(target);
    if (t.empty())
        return Fail(CentralError::BadTarget,
                    "no central archive is configured: give --central SERVICE (a libpq service name or a "
                    "connection string), or set connection= under [central] in the settings file");
    std::string candidate;
    if (LooksLikeConnectionString(t)) {
        candidate = t;
    } else {
        // Blanks and quotes have a meaning of their own in a connection string, so a name holding
        // them is refused before it is joined to "service=".
        const bool plain = std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
        });
        if (!plain)
            return Fail(CentralError::BadTarget, "'" + t + "' is neither a service name nor a connection string");
        candidate = "service=" + t;
    }
    char* error = nullptr;
    // Only parses and does not connect. Options the text does not give keep a null value, so a
    // password from the environment or a password file is not seen by the check below.
    PQconninfoOption* options = PQconninfoParse(candidate.c_str(), &error);
    if (!options) {
        // libpq's message may quote the text, which might hold a password:
        // it is not repeated.
        PQfreemem(error);
        return Fail(CentralError::BadTarget, "the central connection string cannot be read (see 'Connection "
                                             "Strings' in the PostgreSQL manual)");
    }
    bool hasPassword = false;
    // The array ends with an entry whose keyword is null. A password option with an empty value
    // counts as none.
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) hasPassword = true;
    // The result is kept in a flag so that the options are freed on both ways out.
    PQconninfoFree(options);
    if (hasPassword)
        return Fail(CentralError::BadTarget,
                    "the central connection string holds a password; it is not used. Put the password in "
                    "~/.pgpass (or the file PGPASSFILE names), mode 0600, and leave it out of the string");
    conninfo = candidate;
    return {};
}

CentralArchive::CentralArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CentralArchive::~CentralArchive() = default;

// Returns null on failure, with the reason in status. A success means the server was reached, not
// that the schema fits; that is tested later by the methods that need it.
std::unique_ptr<CentralArchive> CentralArchive::Connect(const std::string& target, CentralStatus& status) {
    std::string conninfo;
    status = ConnectionString(target, conninfo);
    if (!status.Ok()) return nullptr;
    auto impl = std::make_unique<Impl>();
    // The encoding has to be UTF-8, since texts are converted with ToUtf8 and FromUtf8 in both
    // directions. The timeout is in seconds.
    impl->conn = std::make_unique<pq::Connection>(
        conninfo, std::vector<std::pair<std::string, std::string>>{
                      {"connect_timeout", "10"}, {"application_name", "quillet"}, {"client_encoding", "UTF8"}});
    PGconn* c = impl->conn->Get();
    if (!impl->conn->Ok()) {
        const std::string reason = impl->conn->Error();
        std::string where = "the central archive";
        if (c && PQhost(c)) where += std::string(" at ") + PQhost(c) + ":" + (PQport(c) ? PQport(c) : "");
        // Tested before the message text, so that a missing password leads to advice on where to
        // put it. After that, "FATAL" marks an answer from the server, which was reached but said
        // no; any other error is taken as not reaching it.
        if (c && PQconnectionNeedsPassword(c)) {
            status = Fail(CentralError::Refused,
                          where + " wants a password and none was found: put it in ~/.pgpass (or the file "
                                  "PGPASSFILE names), mode 0600");
        } else if (reason.find("FATAL") != std::string::npos) {
            status = Fail(CentralError::Refused, where + " refused the connection: " + reason);
        } else {
            status = Fail(CentralError::Unreachable, where + " cannot be reached: " + reason);
        }
        return nullptr;
    }
    // Host, port and database, as in "db1:5432/records", used in messages; it carries no user name
    // or password.
    impl->describe = std::string(PQhost(c)) + ":" + PQport(c) + "/" + PQdb(c);
    // libpq keeps what a cancel request needs in an object apart from the connection, which is
    // what allows a running statement to be cancelled from another thread.
    impl->cancel.reset(PQgetCancel(c));
    return std::unique_ptr<CentralArchive>(new CentralArchive(std::move(impl)));
}

const std::string& CentralArchive::Describe() const { return m_impl->describe; }

int CentralArchive::CurrentSchemaVersion() { return kCurrentVersion; }

CentralStatus CentralArchive::SchemaVersion(int& version) { return m_impl->Version(version); }

// Brings the schema up one version at a time, each in its own transaction, so a failure at one
// step keeps the steps before it. From receives the version found at the start. With version 1
// found and upTo 3, steps 2 and 3 run; zero or less means up to the current version, and a larger
// number is capped to it.
CentralStatus CentralArchive::Migrate(int& from, int upTo) {
    const int target = upTo > 0 ? std::min(upTo, kCurrentVersion) : kCurrentVersion;
    CentralStatus status = m_impl->Version(from);
    if (!status.Ok()) return status;
    // CheckCurrent supplies the "too new" error here; nothing is changed.
    if (from > kCurrentVersion) return m_impl->CheckCurrent();
    pq::Connection& c = *m_impl->conn;
    for (int step = from + 1; step <= target; ++step) {
        pq::Result r = c.Exec(sql::kBegin);
        if (r.Ok()) r = c.Exec(sql::kLockMigrations);
        // Another run may have made this step while we waited for the lock.
        int now = 0;
        if (r.Ok()) {
            // Read again after the lock, because the value in from may be out of date by now.
            status = m_impl->Version(now);
            if (!status.Ok()) {
                c.Exec(sql::kRollback);
                return status;
            }
        }
        // If another run has already reached this step, for example now is 3 at step 3, the script
        // and the version entry are both skipped and the empty transaction is committed.
        if (r.Ok() && now < step) r = c.Exec(sql::kMigrations[static_cast<std::size_t>(step - 1)]);
        // In the same transaction as the script, so the recorded version and the actual tables
        // change together or not at all.
        if (r.Ok() && now < step) r = c.Exec(sql::kRecordVersion, {std::to_string(step)});
        if (r.Ok()) r = c.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = m_impl->FromResult(r, "migrating to schema version " + std::to_string(step));
            c.Exec(sql::kRollback);
            return status;
        }
    }
    return {};
}

// Streams the rows instead of collecting them, so memory does not grow with the archive. The
// record passed to each is reused and holds only during that call, so keep a copy if it is needed
// later. Each runs while rows are still arriving, so it must not start another statement on this
// archive. Stopping by returning false counts as success.
CentralStatus CentralArchive::ForEach(const CentralQuery& query,
                                      const std::function<bool(const archive::ArchivedRecord&)>& each) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery(query, sql::kRecordColumns, true, text, params);
    if (!status.Ok()) return status;
    pq::Connection& c = *m_impl->conn;
    // A failed send has no result of its own, so an empty one is passed on.
    if (!c.Send(text, params)) return m_impl->FromResult(pq::Result(), "listing records");
    archive::ArchivedRecord record;
    for (;;) {
        pq::Result r = c.Next();
        // In libpq's single-row mode every row arrives as its own result, hence row 0. A last
        // result with no rows marks the end and leads to the plain return below. An error can also
        // come after some rows, which each has then already seen.
        if (r.Status() == PGRES_SINGLE_TUPLE) {
            ReadRecord(r, 0, record);
            if (!each(record)) {
                // The rest of the listing is no longer wanted, so the statement is cancelled
                // instead of being read to its end.
                c.Cancel();
                return {};
            }
            continue;
        }
        if (!r.Ok()) return m_impl->FromResult(r, "listing records");
        return {};
    }
}

// Holds the whole listing in memory. After an error out may contain the rows that came before it,
// so check the status first.
CentralStatus CentralArchive::List(const CentralQuery& query, std::vector<archive::ArchivedRecord>& out) {
    out.clear();
    return ForEach(query, [&](const archive::ArchivedRecord& r) {
        out.push_back(r);
        return true;
    });
}

// The query's limit and offset have no effect here. On failure count keeps its old value.
CentralStatus CentralArchive::Count(const CentralQuery& query, std::int64_t& count) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::string text;
    std::vector<pq::Param> params;
    status = BuildQuery(query, sql::kCountColumns, false, text, params);
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(text, params);
    if (!r.Ok()) return m_impl->FromResult(r, "counting records");
    count = r.Int(0, 0);
    return {};
}

// Clears out before anything can fail, so an error never leaves an earlier answer behind.
CentralStatus CentralArchive::Instruments(std::vector<archive::InstrumentSummary>& out) {
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(sql::kInstruments);
    if (!r.Ok()) return m_impl->FromResult(r, "listing instruments");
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
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(sql::kStations);
    if (!r.Ok()) return m_impl->FromResult(r, "listing stations");
    for (int row = 0; row < r.Rows(); ++row) out.push_back(FromUtf8(r.Text(row, 0)));
    return {};
}

// One entry per row, so a record can have several origins. No rows gives an empty list and
// success. There is no schema check here; on an archive without the tables the server's own error
// is returned.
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
        if (!CopyDigest(r.Bytes(row, 4), p.chain)) p.chain.fill(0);
        p.pushedAt = std::string(r.Text(row, 5));
        out.push_back(std::move(p));
    }
    return {};
}

// An unknown id is not an error: the status is good and out stays empty, so the caller must test
// both.
CentralStatus CentralArchive::RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out) {
    out.reset();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    // With a single condition the marker is replaced directly instead of through QueryText. The
    // fragment must contain "$%", as replace throws when find gives npos, and only its first
    // occurrence is changed.
    const std::string text = std::string(sql::kRecordColumns) + std::string(sql::kRecordFrom) + " WHERE " +
                             std::string(sql::kWhereId).replace(std::string(sql::kWhereId).find("$%"), 2, "$1");
    pq::Result r = m_impl->conn->Exec(text, {std::to_string(id)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record");
    if (r.Rows() > 0) {
        out.emplace();
        ReadRecord(r, 0, *out);
    }
    return {};
}

CentralStatus CentralArchive::LastId(std::int64_t& id) {
    id = 0;
    pq::Result r = m_impl->conn->Exec(sql::kLastId);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the newest record");
    id = r.Int(0, 0);
    return {};
}

// Gives five empty texts when there is no row, so it cannot tell an unknown record from one
// without details; SaveDetails asks for the record separately for that reason.
CentralStatus CentralArchive::Details(std::int64_t recordId, archive::SubjectDetails& out) {
    out = {};
    pq::Result r = m_impl->conn->Exec(sql::kDetailsOf, {std::to_string(recordId)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record's details");
    if (r.Rows() > 0)
        for (int f = 0; f < 5; ++f) *archive::DetailsFieldOf(out, f) = FromUtf8(r.Text(0, f));
    return {};
}

CentralStatus CentralArchive::DetailsHistory(std::int64_t recordId, std::vector<archive::DetailsChange>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kDetailsHistory, {std::to_string(recordId)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record's details history");
    for (int row = 0; row < r.Rows(); ++row) {
        archive::DetailsChange c;
        c.recordId = recordId;
        c.changedAt = std::string(r.Text(row, 0));
        c.changedBy = FromUtf8(r.Text(row, 1));
        const std::int64_t field = r.Int(row, 2);
        // A number outside 0 to 4 is shown as Department, so the cast never yields a value the
        // enum does not name.
        c.field = field >= 0 && field <= 4 ? static_cast<archive::DetailsField>(field) : archive::DetailsField::Department;
        c.oldValue = FromUtf8(r.Text(row, 3));
        c.newValue = FromUtf8(r.Text(row, 4));
        out.push_back(std::move(c));
    }
    return {};
}

// Adds one change row for each detail that differs from what is held now, with its old and new
// text. Changed becomes true only after the commit has succeeded; saving the same details again
// succeeds with changed false.
CentralStatus CentralArchive::SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details,
                                          const std::u16string& station, std::u16string_view who, bool& changed) {
    changed = false;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::string stationId;
    // Done before BEGIN, so a failure here needs no rollback.
    status = m_impl->StationId(station, stationId);
    if (!status.Ok()) return status;
    pq::Connection& c = *m_impl->conn;
    const std::string id = std::to_string(recordId);
    // Builds the status before the rollback, so that it describes the statement that failed and
    // not the one that follows. For use after a successful BEGIN only.
    auto fail = [&](const pq::Result& r) {
        CentralStatus s = m_impl->FromResult(r, "saving a record's details");
        c.Exec(sql::kRollback);
        return s;
    };
    pq::Result r = c.Exec(sql::kBegin);
    if (!r.Ok()) return m_impl->FromResult(r, "saving a record's details");
    // Under the lock, so that what is compared is what holds now.
    r = c.Exec(sql::kLockDetails);
    if (!r.Ok()) return fail(r);
    r = c.Exec(sql::kRecordExists, {id});
    if (!r.Ok()) return fail(r);
    if (r.Int(0, 0) == 0) {
        c.Exec(sql::kRollback);
        return Fail(CentralError::Server, "the central archive " + m_impl->describe + " holds no record " + id);
    }
    archive::SubjectDetails before;
    // Runs on the same connection and therefore inside this transaction, after the lock has been
    // taken.
    status = Details(recordId, before);
    if (!status.Ok()) {
        c.Exec(sql::kRollback);
        return status;
    }
    archive::SubjectDetails after = details;
    // Taken once, so the details changed in one save share one time.
    const std::string now = archive::TimeNow();
    const std::string by = ToUtf8(std::u16string(who));
    bool any = false;
    for (int f = 0; f < 5; ++f) {
        const std::u16string& old = *archive::DetailsFieldOf(before, f);
        const std::u16string& neu = *archive::DetailsFieldOf(after, f);
        // If only details 1 and 3 differ, two rows are added, with the field numbers "1" and "3".
        if (old == neu) continue;
        r = c.Exec(sql::kAddDetailsChange, {id, stationId, now, by, std::to_string(f), ToUtf8(old), ToUtf8(neu)});
        if (!r.Ok()) return fail(r);
        any = true;
    }
    // With nothing added the transaction still has to be ended, and a rollback does that without
    // an empty commit.
    r = c.Exec(any ? sql::kCommit : sql::kRollback);
    if (!r.Ok()) return fail(r);
    changed = any;
    return {};
}

// Counts the records, then checks them one by one, stopping at the first damaged one. The status
// stays good for damage and for a stop by the user, so callers must look at the result: only
// intact set to true means that the whole listing was checked.
CentralStatus CentralArchive::Verify(const archive::VerifyProgress& progress, archive::VerifyResult& result) {
    result = {};
    CentralQuery all;
    // Sorts by id alone, so the damaged record reported is the one with the lowest id.
    all.query.sort = archive::SortKey::ArchiveOrder;
    std::int64_t total = 0;
    // A separate statement from the listing, so records added in between can make the number
    // checked exceed the total.
    CentralStatus status = Count(all, total);
    if (!status.Ok()) return status;
    bool stopped = false;
    status = ForEach(all, [&](const archive::ArchivedRecord& r) {
        const std::string reason = archive::FrameMismatch(r);
        if (!reason.empty()) {
            result.firstDamagedId = r.id;
            // Counted from 1, while checked covers only good records: after 10 good ones the
            // damaged one is at position 11.
            result.firstDamagedPosition = result.checked + 1;
            result.reason = reason;
            return false;
        }
        ++result.checked;
        // Reports at 4096, 8192 and so on, so 10000 records give two calls here and the final one
        // below. Returning false ends the run.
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
    if (result.firstDamagedId) return {};
    // The last report shows the full number even if it is no multiple of 4096. Its answer is
    // ignored, as nothing is left to stop.
    if (progress) progress(result.checked, total);
    result.intact = true;
    return {};
}

}  // namespace quillet::central
