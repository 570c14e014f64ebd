// central_internal.h - what central.cpp and push.cpp share; not for other layers.
#pragma once

#include "central/central.h"
#include "central/pq.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::central {

inline constexpr int kCurrentVersion = 4;

inline CentralStatus Fail(CentralError error, std::string message) { return {error, std::move(message)}; }

// A query's text: `columns`, the records with their instrument and latest
// details (central_sql.h's kRecordFrom), and the WHERE of the query's filter
// and station; with `withOrder` its ORDER BY, LIMIT and OFFSET too. The
// filter's values go to `params` as $1, $2, ... in order.
CentralStatus BuildQuery(const CentralQuery& q, std::string_view columns, bool withOrder, std::string& text,
                         std::vector<pq::Param>& params);

struct CentralArchive::Impl {
    std::unique_ptr<pq::Connection> conn;
    std::string describe;
    // Made on the connection's own thread when it connects, so that another
    // thread may ask the server to cancel (Interrupt) without touching conn.
    struct FreeCancel {
        void operator()(PGcancel* c) const { PQfreeCancel(c); }
    };
    std::unique_ptr<PGcancel, FreeCancel> cancel;

    // The status for a failed result: lost connection, missing rights, or
    // the server's own message.
    CentralStatus FromResult(const pq::Result& r, std::string_view doing) const {
        const std::string state = r.SqlState();
        const std::string prefix = "the central archive " + describe + ": " + std::string(doing) + ": ";
        if (PQstatus(conn->Get()) != CONNECTION_OK || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0)
            return Fail(CentralError::Unreachable,
                        prefix + "the connection was lost (" + (r.Error().empty() ? conn->Error() : r.Error()) + ")");
        if (state == "42501") return Fail(CentralError::Denied, prefix + "not allowed for this role (" + r.Error() + ")");
        if (state == "42P01" || state == "3F000")
            return Fail(CentralError::NoSchema, prefix + "there is no central archive in this database (run 'quillet-cli central init')");
        return Fail(CentralError::Server, prefix + r.Error());
    }

    CentralStatus CheckCurrent();
    // The station's row id (as text, for parameters), made on first use.
    CentralStatus StationId(const std::u16string& station, std::string& id);
    CentralStatus Version(int& version);
};

}  // namespace quillet::central
