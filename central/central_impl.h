// central_impl.h - what the central archive's own files share of class
// CentralArchive; not for other layers.
//
// CentralArchive's calls are defined in the file of their concern (central.h's
// map names it); they share one Impl: the connection, its description for
// messages, and the few calls each of them needs of another concern.
#pragma once

#include "central/central.h"
#include "central/checkpoints.h"
#include "central/pq.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::central {

inline CentralStatus Fail(CentralError error, std::string message) { return {error, std::move(message)}; }

// The two ways a status crosses between the central archive and the archive
// layer (central_connection.cpp): a local archive's failure as LocalArchive
// with its message; and a central failure as the page and tally sources that
// stand in for a desk's archive report it, CannotOpen when the server cannot
// be reached or lets nobody in (BadTarget, Unreachable, Refused), else Io,
// with the central message.
CentralStatus FromLocal(const archive::ArchiveStatus& s);
archive::ArchiveStatus ToArchive(const CentralStatus& s);

// A text[] literal of `items` for a parameter, every element quoted
// ("{"a","b"}"; central_listing.cpp).
std::string TextArrayOf(const std::vector<std::u16string>& items);

// The date key column of `r` (a record, or a row of quillet.day_tally) with
// dates read in `order`: date_key day/month, date_key_md month/day
// (central_listing.cpp).
std::string_view DateKeyColumn(calendar::DateOrder order);

struct CentralArchive::Impl {
    std::unique_ptr<pq::Connection> conn;
    // The readable listings' Calibration column (central_readable.cpp): every
    // desk's ledger as this login reads it, made again when older than
    // kReadableCoverageLife (building it costs more than the page it fills).
    std::optional<ledger::CoverageIndex> readableCoverage;
    std::chrono::steady_clock::time_point readableCoverageAt;
    std::string describe;  // "host:port/database"
    // Made on the connection's own thread when it connects, so that another
    // thread may ask the server to cancel (Interrupt) without touching conn.
    struct FreeCancel {
        void operator()(PGcancel* c) const { PQfreeCancel(c); }
    };
    std::unique_ptr<PGcancel, FreeCancel> cancel;

    // The status for a failed result: lost connection, missing rights, no
    // schema, or the server's own message (central_connection.cpp).
    CentralStatus FromResult(const pq::Result& r, std::string_view doing) const;

    // The server's schema version, 0 when never made; and whether it is the
    // one this program reads and writes (central_schema.cpp).
    CentralStatus Version(int& version);
    CentralStatus CheckCurrent();
    // A read: CheckCurrent, then `statement` with `params` into `r`; a
    // failure of either as FromResult words it for `doing`.
    CentralStatus CheckedRead(std::string_view statement, const std::vector<pq::Param>& params,
                              std::string_view doing, pq::Result& r);

    // The station this session's login is bound to (central_stations.cpp):
    // its row id (as text, for parameters) and name. `expected` is the
    // station the caller means to act as, empty for whichever the login
    // belongs to; another is refused (Denied, naming the login's station),
    // and so is a login bound to none. `doing` words the act for messages
    // ("push", "save details").
    struct Station {
        std::string id;
        std::string name;
        std::string login;
    };
    CentralStatus LoginStation(const std::u16string& expected, std::string_view doing, Station& out);
};

// The tables a query reads beside the records. A listing reads both; a
// count of groups joins only what its columns name (its filter's search joins
// both): PostgreSQL 15 counts from an index alone only when no join needs the
// record's id, even a LEFT JOIN it drops as unused.
struct QueryJoins {
    bool instrument = true;  // `i`: quillet.instrument, for i.identifier
    bool details = true;     // `d`: quillet.details_current, for the subject's details
    // `r` is quillet.day_tally (the tests of each day and instrument)
    // instead of the records: only for a filter of instruments and dates.
    bool dayTally = false;
    // `r` is quillet.readable_record (what the session's login may read, and
    // how: central.h, ListReadable), which carries the details itself; `d`
    // then names its columns.
    bool readable = false;
    // Joined after the tables above: a caller's own LEFT JOIN, which names
    // only `r` and tables of its own (kept when a search joins both above).
    std::string_view extra;
};

// A query over the records of a listing: `columns`, the records with the
// tables of `joins`, and the WHERE of the query's filter and station; with
// `withOrder` its ORDER BY, LIMIT and OFFSET too. The values go to `params`
// as $1, $2, ... in order (central_listing.cpp).
// A filter of the tests above a threshold (RecordFilter::above) compares
// each record's reading with `aboveTexts`, the texts above it (ResolveAbove):
// the server cannot read a reading as statistics::IsAbove does.
CentralStatus BuildQuery(const CentralQuery& q, std::string_view columns, bool withOrder, std::string& text,
                         std::vector<pq::Param>& params, QueryJoins joins = {},
                         const std::vector<std::u16string>& aboveTexts = {});
// The alcohol texts above q's filter's threshold, when it asks for one: the
// distinct readings of the records the rest of the filter selects, read by
// statistics::IsAbove, so that the listings, counts and tallies pick exactly
// the tests the statistics count as above it (central_listing.cpp).
CentralStatus ResolveAbove(CentralArchive::Impl& c, const CentralQuery& q, std::vector<std::u16string>& aboveTexts);

// The columns of a listed record, in the order ReadCentralRecord reads
// them (central_listing.cpp), and the reading of one row of them.
extern const std::string_view kListedRecordColumns;
void ReadCentralRecord(const pq::Result& r, int row, archive::ArchivedRecord& out);

// `text` with every %DAY% the date key column of `order` (date_key, or
// date_key_md for month/day): the one place a statement names it.
inline std::string WithDayKey(std::string_view text, calendar::DateOrder order) {
    std::string out(text);
    const std::string_view column = order == calendar::DateOrder::MonthDay ? "date_key_md" : "date_key";
    for (std::size_t at; (at = out.find("%DAY%")) != std::string::npos;) out.replace(at, 5, column);
    return out;
}

// The heads of a desk's file the server keeps (checkpoints.cpp), for a push
// and for a check of the file:
// an archive id as a bytea parameter;
std::string ArchiveIdParam(const archive::ArchiveId& id);
// every head of archive `id` the login may read, by record id;
CentralStatus ServerHeadsOf(CentralArchive::Impl& c, const archive::ArchiveId& id, std::vector<ServerHead>& out);
// the file verified with `result.heads` in one walk; the first head it does
// not reach in result.firstMissed;
CentralStatus VerifyWithHeads(archive::Archive& local, const archive::VerifyProgress& progress,
                              CentralVerifyResult& result);
// the refusal (Damaged) of a file that does not reach result.firstMissed,
// ending with `outcome` ("nothing was pushed");
CentralStatus RefusedByHeads(const CentralVerifyResult& result, const std::string& file, std::string_view outcome);
// every tree head of archive `id` the login may read, by size;
CentralStatus ServerTreeHeadsOf(CentralArchive::Impl& c, const archive::ArchiveId& id, std::vector<ServerTreeHead>& out);
// the tree heads of `local`'s log a push adds under its station: each
// receipt's after the newest the server holds, and the log's now, each with
// its consistency proof from the one before; `added` how many were new;
CentralStatus PushTreeHeads(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                            const archive::ArchiveId& id, std::int64_t& added);
// the heads a push adds under its station (those held already stay);
// `added` how many were new.
CentralStatus AddCheckpoints(CentralArchive::Impl& c, const std::string& stationId, const archive::ArchiveId& id,
                             const std::vector<archive::ChainHead>& heads, std::int64_t& added);

// Statements more than one file sends. Each file keeps its own statements
// in namespace sql at its top (constexpr, so each file's are its own).
namespace sql {
inline constexpr std::string_view kBegin = "BEGIN";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";
}  // namespace sql

}  // namespace quillet::central
