// Connecting to the central archive, and how its failures read.
#include "central/central_connection.h"

#include "central/central_impl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace quillet::central {
namespace sql {

// Every connection reads results in the same formats, whatever the role's
// or the database's defaults: bytea as hex (pq::Result::Bytes reads that),
// times as ISO text in UTC, texts in UTF-8, backslashes in literals as
// themselves.
constexpr std::string_view kPinFormats =
    "SET bytea_output = 'hex'; SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC';"
    " SET client_encoding = 'UTF8'; SET standard_conforming_strings = on";

}  // namespace sql

namespace {

// Folds only A to Z and leaves other bytes as they are. std::tolower would follow the locale, so
// scheme and host matching could vary with it.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test has to come first: this form of std::equal takes no end for `b` and would read
// past a shorter one.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The length of a "postgresql://" or "postgres://" scheme at the start of
// `t`, in any case; 0 when there is none.
std::size_t UriSchemeLength(std::string_view t) {
    for (std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")})
        if (t.size() >= scheme.size() && EqualNoCase(t.substr(0, scheme.size()), scheme)) return scheme.size();
    return 0;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is empty or all blanks ends here. Going on would call substr with npos, which
    // throws.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Keeps empty entries, because positions matter to MustRequireTls, which pairs hosts with
// addresses by index: "a,,b" gives "a", "", "b". An empty list gives one empty entry, never none.
// The views point into `list`, so its text must outlive them.
std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        out.push_back(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) return out;
        from = comma + 1;
    }
}

// Four decimal numbers 0-255 with dots: the first, or -1 when `a` is not one.
int FirstOctet(std::string_view a) {
    int first = -1;
    int parts = 0;
    std::size_t at = 0;
    while (at <= a.size()) {
        const std::size_t dot = std::min(a.find('.', at), a.size());
        const std::string_view part = a.substr(at, dot - at);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        // The part is one to three digits by now, so std::stoi can neither throw nor overflow.
        const int value = std::stoi(std::string(part));
        if (value > 255) return -1;
        if (parts++ == 0) first = value;
        at = dot + 1;
    }
    return parts == 4 ? first : -1;
}

bool IsLoopbackAddress(std::string_view a) {
    if (FirstOctet(a) == 127) return true;
    std::string lower(a.size(), ' ');
    std::transform(a.begin(), a.end(), lower.begin(), Lower);
    if (lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
    for (std::string_view mapped : {std::string_view("::ffff:"), std::string_view("0:0:0:0:0:ffff:")})
        if (lower.rfind(mapped, 0) == 0 && FirstOctet(std::string_view(lower).substr(mapped.size())) == 127) return true;
    // Other spellings of loopback count as remote. That errs towards requiring TLS, not towards
    // clear text.
    return false;
}

bool IsOnThisMachine(std::string_view host, std::string_view address) {
    // With an address given, libpq connects to that and does not look the name up, so "localhost"
    // beside a remote address is remote. The name is looked at only when there is no address.
    if (!address.empty()) return IsLoopbackAddress(address);
    // The empty test must stay first, since front() on an empty view is undefined.
    if (host.empty() || host.front() == '/' || host.front() == '@') return true;
    return EqualNoCase(host, "localhost") || IsLoopbackAddress(host);
}

// The keywords of a connection string that are set, with their values.
bool ParseOptions(const std::string& conninfo, std::vector<std::pair<std::string, std::string>>& out) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    // libpq's message may quote the text, which might hold a password: it
    // is never repeated.
    PQfreemem(error);
    if (!options) return false;
    // libpq ends the array with an entry whose keyword is null. Unset and empty values are
    // skipped, so an empty answer from OptionOf means "not stated".
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && *o->val) out.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return true;
}

std::string OptionOf(const std::vector<std::pair<std::string, std::string>>& options, std::string_view key) {
    for (const auto& [k, v] : options)
        if (k == key) return v;
    return {};
}

// A variable that exists but is empty counts as not set.
bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// What every connection asks for unless its target says otherwise.
pq::Connection::Options ConnectionDefaults() {
    return {{"connect_timeout", "10"}, {"application_name", "quillet"}, {"client_encoding", "UTF8"}};
}

}  // namespace

// Sorts the target into URI, keyword string or service name, then has libpq parse the result
// before accepting it. `conninfo` is written only on success.
CentralStatus ConnectionString(const std::string& target, std::string& conninfo) {
    const std::string t = Trimmed(target);
    if (t.empty())
        return Fail(CentralError::BadTarget,
                    "no central archive is configured: give --central SERVICE (a libpq service name or a "
                    "connection string), or set connection= under [central] in the settings file");
    std::string candidate;
    if (const std::size_t scheme = UriSchemeLength(t)) {
        // libpq knows the scheme in lower case only.
        candidate = t;
        std::transform(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(scheme), candidate.begin(), Lower);
    } else if (t.find('=') != std::string::npos) {
        candidate = t;
    } else {
        const bool plain = std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
        });
        // Not quoted: what was typed may be a password in the wrong place.
        if (!plain)
            return Fail(CentralError::BadTarget,
                        "the central archive's target is neither a service name (letters, digits, '_', '-', '.') "
                        "nor a connection string (keyword=value ...) nor a postgresql:// URI");
        candidate = "service=" + t;
    }
    std::vector<std::pair<std::string, std::string>> options;
    if (!ParseOptions(candidate, options))
        return Fail(CentralError::BadTarget, "the central connection string cannot be read (see 'Connection "
                                             "Strings' in the PostgreSQL manual)");
    // The check reads the parsed options, not the text, so a password in a URI's user:password@
    // part is found just as password= is.
    for (const char* secret : {"password", "sslpassword"}) {
        if (!OptionOf(options, secret).empty())
            return Fail(CentralError::BadTarget,
                        std::string("the central connection string holds a password (") + secret +
                            "); it is not used. Put the password in ~/.pgpass (or the file PGPASSFILE names), mode "
                            "0600, and leave it out of the string");
    }
    conninfo = candidate;
    return {};
}

bool MustRequireTls(std::string_view hosts, std::string_view hostaddrs, std::string_view sslmode,
                    bool sslmodeStated) {
    if (sslmodeStated || (!sslmode.empty() && sslmode != "prefer")) return false;
    const std::vector<std::string_view> names = SplitList(hosts);
    const std::vector<std::string_view> addresses = SplitList(hostaddrs);
    const std::size_t count = std::max(names.size(), addresses.size());
    // One server off this machine is enough for the whole list, because libpq may end up at any of
    // them: "localhost,db.example" is true at the second entry.
    for (std::size_t i = 0; i < count; ++i) {
        // A lone name or address stands for every position of the other list. With no hosts given,
        // `names` is one empty entry, and each address is judged on its own.
        const std::string_view name = i < names.size() ? names[i] : names.size() == 1 ? names[0] : std::string_view();
        const std::string_view address =
            i < addresses.size() ? addresses[i] : addresses.size() == 1 ? addresses[0] : std::string_view();
        if (!IsOnThisMachine(name, address)) return true;
    }
    return false;
}

CentralArchive::CentralArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where central_impl.h has made Impl a complete type, which deleting it through a
// unique_ptr requires.
CentralArchive::~CentralArchive() = default;

std::string RaisedSslMode(const std::string& conninfo) {
    std::vector<std::pair<std::string, std::string>> stated;
    ParseOptions(conninfo, stated);
    // Has to be asked of the text and the environment before Resolve: in the resolved options a
    // stated "prefer" looks the same as libpq's default.
    const bool sslmodeStated = !OptionOf(stated, "sslmode").empty() || !OptionOf(stated, "requiressl").empty() ||
                               EnvironmentSet("PGSSLMODE") || EnvironmentSet("PGREQUIRESSL");
    if (sslmodeStated) return {};
    const auto resolved = pq::Connection::Resolve(conninfo, ConnectionDefaults());
    if (resolved.empty()) return {};
    return MustRequireTls(OptionOf(resolved, "host"), OptionOf(resolved, "hostaddr"), OptionOf(resolved, "sslmode"),
                          false)
               ? "require"
               : "";
}

namespace {

// "host:port/database" of a connection, made or failed: what libpq took from
// the target, never the user or anything else of it.
std::string Shown(PGconn* c) {
    // A null from libpq becomes an empty text, since building a std::string from a null pointer is
    // undefined.
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    return text(PQhost(c)) + ":" + text(PQport(c)) + "/" + text(PQdb(c));
}

}  // namespace

std::unique_ptr<CentralArchive> CentralArchive::Connect(const std::string& target, CentralStatus& status) {
    return ConnectWith(target, {}, status);
}

// Uses up `password`: its characters are zeroed on success and on failure while its length stays,
// so a second attempt needs it filled again.
std::unique_ptr<CentralArchive> CentralArchive::SignIn(const std::string& target, const std::string& login,
                                                       std::string& password, CentralStatus& status) {
    // libpq takes these as C strings, so a NUL inside would cut the value short and a different
    // login or password than the one typed would be tried.
    if (login.empty() || password.empty() || login.find('\0') != std::string::npos ||
        password.find('\0') != std::string::npos) {
        OPENSSL_cleanse(password.data(), password.size());
        status = Fail(CentralError::Refused, "a sign-in needs a login and its password");
        return nullptr;
    }
    // The login and password typed win over the target's; no password file
    // may stand in for the one typed (the service's own ~/.pgpass would
    // otherwise answer for any login it holds).
    pq::Connection::Options overrides = {{"user", login}, {"password", password}, {"passfile", "/dev/null"}};
    // Must follow the building of `overrides`, which copies the password. OPENSSL_cleanse is used
    // because a compiler may drop a plain memset of memory that is not read again.
    OPENSSL_cleanse(password.data(), password.size());
    std::unique_ptr<CentralArchive> central = ConnectWith(target, overrides, status);
    // Only after ConnectWith has returned, since it reads these values through a reference.
    for (auto& [key, value] : overrides) OPENSSL_cleanse(value.data(), value.size());
    if (central) {
        // libpq keeps the password for a reconnect that is never asked for:
        // wipe its copy, so the connection holds none for the session's life.
        if (char* kept = PQpass(central->m_impl->conn->Get()); kept && *kept) OPENSSL_cleanse(kept, std::strlen(kept));
    }
    return central;
}

// Connect and SignIn both end here. It returns null with the reason in `status`, or an open
// archive with `status` left as ConnectionString's success.
std::unique_ptr<CentralArchive> CentralArchive::ConnectWith(const std::string& target,
                                                            const std::vector<std::pair<std::string, std::string>>& extra,
                                                            CentralStatus& status) {
    std::string conninfo;
    status = ConnectionString(target, conninfo);
    if (!status.Ok()) return nullptr;
    // A server off this machine is reached with TLS required, unless a mode
    // was stated (central_connection.h).
    pq::Connection::Options overrides = extra;
    if (const std::string raised = RaisedSslMode(conninfo); !raised.empty()) overrides.emplace_back("sslmode", raised);

    auto impl = std::make_unique<Impl>();
    impl->conn = std::make_unique<pq::Connection>(conninfo, ConnectionDefaults(), overrides);
    // Borrowed: impl->conn owns it. It can be null when the connection was not made, hence the
    // tests of `c` below.
    PGconn* c = impl->conn->Get();
    if (!impl->conn->Ok()) {
        const std::string reason = impl->conn->Error();
        const std::string where = c ? "the central archive at " + Shown(c) : std::string("the central archive");
        if (c && PQconnectionNeedsPassword(c)) {
            status = Fail(CentralError::Refused,
                          where + " wants a password and none was found: put it in ~/.pgpass (or the file "
                                  "PGPASSFILE names), mode 0600");
        } else if (reason.find("FATAL") != std::string::npos) {
            // FATAL is the severity a server gives when it turns a login away, so one did answer,
            // as with a database that does not exist. The system's "Connection refused" lacks the
            // word and counts as Unreachable.
            status = Fail(CentralError::Refused, where + " refused the connection: " + reason);
        } else {
            status = Fail(CentralError::Unreachable, where + " cannot be reached: " + reason);
        }
        return nullptr;
    }
    // Set before the first statement runs, because FromResult puts it in its messages.
    impl->describe = Shown(c);
    impl->cancel.reset(PQgetCancel(c));
    // Runs before the archive is handed out, so no caller reads results in other formats. On
    // failure `impl` goes out of scope and closes the connection.
    const pq::Result pinned = impl->conn->Exec(sql::kPinFormats);
    if (!pinned.Ok()) {
        status = impl->FromResult(pinned, "setting the formats of results");
        return nullptr;
    }
    return std::unique_ptr<CentralArchive>(new CentralArchive(std::move(impl)));
}

const std::string& CentralArchive::Describe() const { return m_impl->describe; }

// Call it only with a failed result, since every path gives an error. The connection is judged
// first, because a broken one may leave no SQLSTATE to go by.
CentralStatus CentralArchive::Impl::FromResult(const pq::Result& r, std::string_view doing) const {
    const std::string state = r.SqlState();
    const std::string prefix = "the central archive " + describe + ": " + std::string(doing) + ": ";
    // Class 08 is connection trouble and 57P covers a server shutting down. A cancelled query is
    // 57014, which does not start with 57P, so it falls through to Server.
    if (PQstatus(conn->Get()) != CONNECTION_OK || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0)
        return Fail(CentralError::Unreachable,
                    prefix + "the connection was lost (" + (r.Error().empty() ? conn->Error() : r.Error()) + ")");
    if (state == "42501") return Fail(CentralError::Denied, prefix + "not allowed for this role (" + r.Error() + ")");
    // Undefined table and unknown schema: either way the archive's tables are not there.
    if (state == "42P01" || state == "3F000")
        return Fail(CentralError::NoSchema, prefix + "there is no central archive in this database (run 'quillet-cli central init')");
    return Fail(CentralError::Server, prefix + r.Error());
}

// Does not look at the error in `s`, so it must be called only for a failure.
CentralStatus FromLocal(const archive::ArchiveStatus& s) { return Fail(CentralError::LocalArchive, s.message); }

// Narrows the errors to two: the three that mean no connection was made become CannotOpen, and the
// others, Denied or NoSchema for instance, become Io. Only the message still tells them apart.
archive::ArchiveStatus ToArchive(const CentralStatus& s) {
    if (s.Ok()) return {};
    const bool cannotOpen =
        s.error == CentralError::Unreachable || s.error == CentralError::Refused || s.error == CentralError::BadTarget;
    archive::ArchiveStatus out;
    out.error = cannotOpen ? archive::ArchiveError::CannotOpen : archive::ArchiveError::Io;
    out.message = s.message;
    return out;
}

}  // namespace quillet::central
