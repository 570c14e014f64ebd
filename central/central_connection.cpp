// Connecting to the central archive, and how its failures read.
#include "central/central_connection.h"

#include "central/central_impl.h"

#include <algorithm>
#include <cstring>

namespace quillet::central {
namespace {

bool LooksLikeConnectionString(const std::string& t) {
    return t.find('=') != std::string::npos || t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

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
        const bool plain = std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
        });
        if (!plain)
            return Fail(CentralError::BadTarget, "'" + t + "' is neither a service name nor a connection string");
        candidate = "service=" + t;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(candidate.c_str(), &error);
    if (!options) {
        // libpq's message may quote the text, which might hold a password:
        // it is not repeated.
        PQfreemem(error);
        return Fail(CentralError::BadTarget, "the central connection string cannot be read (see 'Connection "
                                             "Strings' in the PostgreSQL manual)");
    }
    bool hasPassword = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) hasPassword = true;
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

std::unique_ptr<CentralArchive> CentralArchive::Connect(const std::string& target, CentralStatus& status) {
    std::string conninfo;
    status = ConnectionString(target, conninfo);
    if (!status.Ok()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->conn = std::make_unique<pq::Connection>(
        conninfo, std::vector<std::pair<std::string, std::string>>{
                      {"connect_timeout", "10"}, {"application_name", "quillet"}, {"client_encoding", "UTF8"}});
    PGconn* c = impl->conn->Get();
    if (!impl->conn->Ok()) {
        const std::string reason = impl->conn->Error();
        std::string where = "the central archive";
        if (c && PQhost(c)) where += std::string(" at ") + PQhost(c) + ":" + (PQport(c) ? PQport(c) : "");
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
    impl->describe = std::string(PQhost(c)) + ":" + PQport(c) + "/" + PQdb(c);
    impl->cancel.reset(PQgetCancel(c));
    return std::unique_ptr<CentralArchive>(new CentralArchive(std::move(impl)));
}

const std::string& CentralArchive::Describe() const { return m_impl->describe; }

CentralStatus CentralArchive::Impl::FromResult(const pq::Result& r, std::string_view doing) const {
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

}  // namespace quillet::central
