// Stations and the logins bound to them (see "Stations" in central.h).
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace sql {

// The session's login and the station it is bound to (none: no row of s).
constexpr std::string_view kLoginStation = R"sql(
SELECT session_user::text, s.id, s.name
FROM (SELECT quillet.login_station() AS id) m LEFT JOIN quillet.station s ON s.id = m.id
)sql";

// A missing role gives no row, while an existing role outside quillet_station gives a row holding
// false, so AddStation can tell the two apart.
constexpr std::string_view kRoleExists =
    "SELECT pg_has_role($1, 'quillet_station', 'MEMBER') FROM pg_catalog.pg_roles WHERE rolname = $1";
// The station a login is bound to, other than `name` ($2).
constexpr std::string_view kLoginElsewhere = "SELECT name FROM quillet.station WHERE login = $1 AND name <> $2";
// The station's current login (a row: the station exists), locked until the binding commits.
constexpr std::string_view kStationLogin = "SELECT coalesce(login, '') FROM quillet.station WHERE name = $1 FOR UPDATE";
// Takes the name as $1 and the login as $2, the same order as kBindStation, so AddStation passes
// one parameter list to either.
constexpr std::string_view kNewStation = "INSERT INTO quillet.station (name, login) VALUES ($1, $2)";
constexpr std::string_view kBindStation = "UPDATE quillet.station SET login = $2 WHERE name = $1";

}  // namespace sql

// The server's answer for the session decides the station; `expected` can only narrow it, and
// `doing` completes the "may not ..." messages. `out.login` is filled even when the result is
// Denied for an unbound login.
CentralStatus CentralArchive::Impl::LoginStation(const std::u16string& expected, std::string_view doing,
                                                 Station& out) {
    pq::Result r = conn->Exec(sql::kLoginStation);
    if (!r.Ok()) return FromResult(r, "finding this login's station");
    out.login = std::string(r.Text(0, 0));
    // The LEFT JOIN keeps the row of an unbound login and leaves its station columns null, so the
    // test is for null and not for a missing row.
    if (r.IsNull(0, 1))
        return Fail(CentralError::Denied,
                    "the central archive " + describe + ": the login '" + out.login +
                        "' is bound to no station, so it may not " + std::string(doing) +
                        "; the owner binds it with 'quillet-cli central station add NAME --login " + out.login + "'");
    out.id = std::string(r.Text(0, 1));
    out.name = std::string(r.Text(0, 2));
    const std::string wanted = ToUtf8(expected);
    // An empty `expected` accepts whichever station the login has. Otherwise the names must match
    // exactly: a login bound to "North" is denied for "South" and also for "north".
    if (!wanted.empty() && wanted != out.name)
        return Fail(CentralError::Denied, "the central archive " + describe + ": the login '" + out.login +
                                              "' belongs to station '" + out.name + "'; it may not " +
                                              std::string(doing) + " as station '" + wanted + "'");
    return {};
}

CentralStatus CentralArchive::OwnStation(std::u16string& name) {
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    Impl::Station station;
    // No station is expected here, so only an unbound login or a failed query is refused; `name`
    // keeps its old value then.
    status = m_impl->LoginStation({}, "act as a station", station);
    if (status.Ok()) name = FromUtf8(station.name);
    return status;
}

// Checks the role first, then looks up and writes the binding in one transaction. `result` counts
// only when the status is Ok, since its fields are set before the commit.
CentralStatus CentralArchive::AddStation(const std::u16string& name, const std::string& login,
                                         StationBinding& result) {
    result = {};
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    const std::string station = ToUtf8(name);
    if (station.empty()) return Fail(CentralError::BadTarget, "the station name is empty");
    if (login.empty()) return Fail(CentralError::BadTarget, "the login is empty");
    pq::Connection& c = *m_impl->conn;
    const std::string doing = "binding station '" + station + "' to login '" + login + "'";
    pq::Result r = c.Exec(sql::kRoleExists, {login});
    if (!r.Ok()) return m_impl->FromResult(r, doing);
    if (r.Rows() == 0)
        return Fail(CentralError::Server,
                    "the central archive " + m_impl->describe + " has no role named '" + login + "'");
    // Boolean results arrive as the text "t" or "f". A login outside the station role is still
    // bound; the caller just learns of it here.
    result.loginIsStation = r.Text(0, 0) == "t";

    // Every failure after BEGIN must end the transaction, or the connection would stay inside it.
    // The rollback's own result is dropped so the caller sees the first error.
    auto fail = [&](const pq::Result& failed) {
        CentralStatus s = m_impl->FromResult(failed, doing);
        c.Exec(sql::kRollback);
        return s;
    };
    r = c.Exec(sql::kBegin);
    if (!r.Ok()) return m_impl->FromResult(r, doing);
    // The station's own name is left out, so binding a login again to the station it already has
    // passes.
    r = c.Exec(sql::kLoginElsewhere, {login, station});
    if (!r.Ok()) return fail(r);
    if (r.Rows() > 0) {
        const std::string other(r.Text(0, 0));
        c.Exec(sql::kRollback);
        return Fail(CentralError::Server, "the central archive " + m_impl->describe + ": the login '" + login +
                                              "' belongs to station '" + other +
                                              "' already; a login is bound to one station");
    }
    r = c.Exec(sql::kStationLogin, {station});
    if (!r.Ok()) return fail(r);
    // An existing station without a login gives a row with empty text, so only a missing row means
    // new. Moving "North" from login a to b leaves `created` false, `previousLogin` a, and runs
    // the UPDATE.
    result.created = r.Rows() == 0;
    if (!result.created) result.previousLogin = std::string(r.Text(0, 0));
    r = c.Exec(result.created ? sql::kNewStation : sql::kBindStation, {station, login});
    // The commit runs only after a successful write and replaces `r`, so the check below covers
    // both.
    if (r.Ok()) r = c.Exec(sql::kCommit);
    if (!r.Ok()) return fail(r);
    return {};
}

}  // namespace quillet::central
