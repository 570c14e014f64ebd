// Discovery grants, the access log and a login's roles (central.h; the
// tables are schema version 8's).
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

#include <cstdio>

namespace quillet::central {
namespace sql {

// $1 login, $2 record id or NULL, $3 instrument identifier or NULL, $4 $5 the
// days, $6 whether they read month/day, $7 the last day (yyyy-mm-dd). An
// instrument the server does not know gives no row (refused below).
constexpr std::string_view kAddGrant = R"sql(
INSERT INTO quillet.discovery_grant (login, record_id, instrument_id, from_day, to_day, month_day, until_day)
SELECT $1, $2::bigint, i.id, $4::integer, $5::integer, $6::boolean, $7::date
FROM (SELECT 1) one LEFT JOIN quillet.instrument i ON i.identifier = $3
WHERE $3::text IS NULL OR i.id IS NOT NULL
RETURNING id
)sql";

// DiscoveryGrants reads these columns by position, so the two must change together. A grant by
// record stores no days and they read as 0, while record_id stays NULL so that its absence can be
// seen. until_day comes back as a yyyymmdd number, the reverse of IsoDay.
constexpr std::string_view kGrants = R"sql(
SELECT g.id, g.login, g.record_id, coalesce(i.identifier, ''), coalesce(g.from_day, 0), coalesce(g.to_day, 0),
       g.month_day, to_char(g.until_day, 'YYYYMMDD')::integer, g.granted_by,
       to_char(g.granted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
FROM quillet.discovery_grant g LEFT JOIN quillet.instrument i ON i.id = g.instrument_id
ORDER BY g.id DESC
)sql";

// Takes the address, what was asked and the outcome, in that order; neither login nor time is
// passed.
constexpr std::string_view kLogAccess = "SELECT quillet.log_access($1, $2, $3)";

// Pages by id: with ids 1 to 10 and a limit of 3, $1 = 0 gives 10, 9, 8, and $1 = 8 then gives 7,
// 6, 5. Lines added in between do not shift the pages, as an OFFSET would.
constexpr std::string_view kAccessLog = R"sql(
SELECT id, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), login, address, what, outcome
FROM quillet.access_log WHERE $1::bigint = 0 OR id < $1::bigint ORDER BY id DESC LIMIT $2::integer
)sql";

// session_user stays the login even after SET ROLE. pg_has_role fails for a role name that does
// not exist, so quillet_discovery is looked up in pg_roles first and reads as false where it is
// missing.
constexpr std::string_view kRoles = R"sql(
SELECT session_user, pg_has_role(session_user, 'quillet_analyst', 'MEMBER'),
       pg_has_role(session_user, 'quillet_station', 'MEMBER'),
       coalesce((SELECT pg_has_role(session_user, oid, 'MEMBER') FROM pg_roles WHERE rolname = 'quillet_discovery'), false)
)sql";

}  // namespace sql

namespace {

// "yyyy-mm-dd" of a yyyymmdd day.
std::string IsoDay(std::int32_t day) {
    // A four-digit year needs 10 characters and the end mark; snprintf cuts off anything longer
    // than the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

}  // namespace

CentralStatus CentralArchive::AddDiscoveryGrant(DiscoveryGrant& grant) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    const bool byRecord = grant.recordId.has_value();
    // Refuses both and neither: with a record and an instrument it compares true with true, with
    // neither false with false. A grant with exactly one of them passes.
    if (byRecord == !grant.instrument.empty())
        return Fail(CentralError::Server, "a discovery grant names one record or one instrument's days");
    // yyyymmdd numbers sort as days do, so a plain comparison works. Equal days are allowed and
    // grant a single day.
    if (!byRecord && grant.fromDay > grant.toDay)
        return Fail(CentralError::Server, "a discovery grant's first day is after its last");
    // In the order of $1 to $7; nullopt is sent as NULL. For a grant by record, $3 is NULL, so the
    // join finds no instrument and the WHERE still lets the one row through. Any days set in such
    // a grant are ignored.
    std::vector<pq::Param> params = {
        grant.login,
        byRecord ? pq::Param(std::to_string(*grant.recordId)) : std::nullopt,
        byRecord ? std::nullopt : pq::Param(ToUtf8(grant.instrument)),
        byRecord ? std::nullopt : pq::Param(std::to_string(grant.fromDay)),
        byRecord ? std::nullopt : pq::Param(std::to_string(grant.toDay)),
        grant.order == calendar::DateOrder::MonthDay ? "true" : "false",
        IsoDay(grant.untilDay)};
    pq::Result r = m_impl->conn->Exec(sql::kAddGrant, params);
    if (!r.Ok()) {
        // Foreign key violation: the record id has no row to refer to.
        if (r.SqlState() == "23503")
            return Fail(CentralError::Server, "the central archive holds no record " +
                                                  (byRecord ? std::to_string(*grant.recordId) : std::string()));
        return m_impl->FromResult(r, "adding a discovery grant");
    }
    // An unknown instrument is no error to the server: the WHERE drops the only row, so nothing is
    // inserted or returned.
    if (r.Rows() == 0)
        return Fail(CentralError::Server, "the central archive holds no instrument " + ToUtf8(grant.instrument));
    // Only the id is filled in; grantedBy and grantedAt are left as the caller had them until
    // DiscoveryGrants reads them.
    grant.id = r.Int(0, 0);
    return {};
}

CentralStatus CentralArchive::DiscoveryGrants(std::vector<DiscoveryGrant>& out) {
    // Cleared before the first check, so a failure never leaves an earlier list behind.
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    pq::Result r = m_impl->conn->Exec(sql::kGrants);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the discovery grants");
    for (int row = 0; row < r.Rows(); ++row) {
        DiscoveryGrant g;
        g.id = r.Int(row, 0);
        g.login = std::string(r.Text(row, 1));
        // Left unset for a grant by instrument, so callers can tell the two kinds apart as
        // AddDiscoveryGrant does.
        if (!r.IsNull(row, 2)) g.recordId = r.Int(row, 2);
        g.instrument = FromUtf8(r.Text(row, 3));
        g.fromDay = static_cast<std::int32_t>(r.Int(row, 4));
        g.toDay = static_cast<std::int32_t>(r.Int(row, 5));
        // PostgreSQL writes a boolean as "t" or "f" in text results, though "true" and "false"
        // were sent.
        g.order = r.Text(row, 6) == "t" ? calendar::DateOrder::MonthDay : calendar::DateOrder::DayMonth;
        g.untilDay = static_cast<std::int32_t>(r.Int(row, 7));
        g.grantedBy = std::string(r.Text(row, 8));
        g.grantedAt = std::string(r.Text(row, 9));
        out.push_back(std::move(g));
    }
    return {};
}

// Does not go through CheckCurrent, so a missing schema shows up only when the call itself fails,
// as FromResult's NoSchema.
CentralStatus CentralArchive::LogAccess(const std::string& address, const std::string& what, int outcome) {
    pq::Result r = m_impl->conn->Exec(sql::kLogAccess, {address, what, std::to_string(outcome)});
    if (!r.Ok()) return m_impl->FromResult(r, "writing the access log");
    return {};
}

// Pass 0 for the newest lines, then the id of the last line received to go further back; an empty
// `out` means there are no older ones. The server rejects a negative limit.
CentralStatus CentralArchive::AccessLog(std::int64_t before, int limit, std::vector<AccessLine>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kAccessLog, {std::to_string(before), std::to_string(limit)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading the access log");
    for (int row = 0; row < r.Rows(); ++row) {
        AccessLine line;
        line.id = r.Int(row, 0);
        line.at = std::string(r.Text(row, 1));
        line.login = std::string(r.Text(row, 2));
        line.address = std::string(r.Text(row, 3));
        line.what = std::string(r.Text(row, 4));
        line.outcome = static_cast<int>(r.Int(row, 5));
        out.push_back(std::move(line));
    }
    return {};
}

CentralStatus CentralArchive::Roles(LoginRoles& out) {
    out = {};
    pq::Result r = m_impl->conn->Exec(sql::kRoles);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the login's roles");
    // The query has no FROM, so success gives exactly one row and row 0 can be read without a
    // test.
    out.login = std::string(r.Text(0, 0));
    out.analyst = r.Text(0, 1) == "t";
    out.station = r.Text(0, 2) == "t";
    out.discovery = r.Text(0, 3) == "t";
    return {};
}

}  // namespace quillet::central
