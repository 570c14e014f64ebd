// central_impl.h - what the central archive's own files share of class
// CentralArchive; not for other layers.
//
// CentralArchive's calls are defined in the file of their concern (central.h's
// map names it); they share one Impl: the connection, its description for
// messages, and the few calls each of them needs of another concern.
#pragma once

#include "central/central.h"
#include "central/pq.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::central {

inline CentralStatus Fail(CentralError error, std::string message) { return {error, std::move(message)}; }

struct CentralArchive::Impl {
    std::unique_ptr<pq::Connection> conn;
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

    // The station's row id (as text, for parameters), made on first use
    // (push.cpp).
    CentralStatus StationId(const std::u16string& station, std::string& id);
};

// A query over the records of a listing: `columns`, the records with their
// instrument and latest details, and the WHERE of the query's filter and
// station; with `withOrder` its ORDER BY, LIMIT and OFFSET too. The values
// go to `params` as $1, $2, ... in order (central_listing.cpp).
CentralStatus BuildQuery(const CentralQuery& q, std::string_view columns, bool withOrder, std::string& text,
                         std::vector<pq::Param>& params);

// Statements more than one file sends. Each file keeps its own statements
// in namespace sql at its top (constexpr, so each file's are its own).
namespace sql {
inline constexpr std::string_view kBegin = "BEGIN";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";
inline constexpr std::string_view kStationId = "SELECT id FROM quillet.station WHERE name = $1";
}  // namespace sql

}  // namespace quillet::central
