// The command line and the settings file (options.h).
#include "portal/options.h"

#include "lang/language.h"
#include "lang/profile.h"

#include <charconv>
#include <map>
#include <system_error>

namespace quillet::portal {
namespace {

// Turns the command line and an optional INI file into one PortalOptions. ParseOptions walks the
// arguments and only collects them, then passes the file's values to Apply and after them the
// collected ones, so a setting given in both places ends with the command line's value. Both
// sources share Apply, and with it the same ranges and messages. ReadCount accepts a whole decimal
// number between low and high and leaves its result untouched on failure; ParseListen splits an
// address from its port.
bool ReadCount(std::string_view text, int low, int high, int& out) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so comparing the end refuses "10s";
    // an empty text or an overflowing number comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

// Sets one setting by its name in the file (the option without "--").
bool Apply(const std::string& name, const std::string& value, PortalOptions& out, std::string& error) {
    int count = 0;
    // The central target and the two paths are stored as given; main checks the target later
    // through ConnectionString.
    if (name == "central") out.portal.central = value;
    else if (name == "listen") {
        // The comma operator stores the message first and then yields false, so each refusal fits
        // in one return.
        if (!ParseListen(value, out.address, out.port)) return error = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8443", false;
    } else if (name == "cert") out.cert = value;
    else if (name == "key") out.key = value;
    else if (name == "date-order" || name == "date_order") {
        // Two-word names come with a hyphen from the command line and an underscore from the file,
        // so both spellings must be matched.
        if (value == "day-month") out.portal.dateOrder = calendar::DateOrder::DayMonth;
        else if (value == "month-day") out.portal.dateOrder = calendar::DateOrder::MonthDay;
        else return error = "--date-order takes day-month or month-day", false;
    } else if (name == "workers") {
        if (!ReadCount(value, 1, 256, count)) return error = "--workers takes a number from 1 to 256", false;
        out.server.workers = count;
    } else if (name == "request-time" || name == "request_time") {
        if (!ReadCount(value, 1, 600, count)) return error = "--request-time takes seconds from 1 to 600", false;
        // One number sets both limits: the handshake gets as long as a request.
        out.server.requestTime = std::chrono::seconds(count);
        out.server.handshakeTime = std::chrono::seconds(count);
    } else if (name == "max-sessions" || name == "max_sessions") {
        if (!ReadCount(value, 1, 100000, count)) return error = "--max-sessions takes a number from 1 to 100000", false;
        out.portal.sessions.maxSessions = static_cast<std::size_t>(count);
    } else {
        // The file loop passes only names handled above, so this refusal arises from the command
        // line.
        return error = "unknown option --" + name, false;
    }
    return true;
}

}  // namespace

bool ParseListen(std::string_view text, std::string& address, unsigned short& port) {
    // The last colon parts the port, since an IPv6 address has colons of its own: "[::1]:8443"
    // gives "[::1]" and "8443", and the brackets are then cut away to leave "::1".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    int value = 0;
    const std::string_view digits = text.substr(colon + 1);
    // Port 0 passes; main prints the port the started server reports, not the one asked for.
    if (!ReadCount(digits, 0, 65535, value) || digits.empty()) return false;
    address = std::string(host);
    port = static_cast<unsigned short>(value);
    // "[]:8443" gets this far with an empty host and is refused here.
    return !address.empty();
}

std::string_view Usage() {
    return "Usage: quillet-portal --central SERVICE --listen ADDRESS:PORT --cert FILE --key FILE [OPTION]...\n"
           "Serves the discovery portal over the central archive on HTTPS. People sign in with their\n"
           "own PostgreSQL logins; every page reads over that login's own connection.\n"
           "\n"
           "  --central SERVICE     the central archive: a libpq service name or connection string,\n"
           "                        never with a password\n"
           "  --listen ADDRESS:PORT the address and port to listen on ([::1]:8443 for IPv6)\n"
           "  --cert FILE           the certificate chain (PEM)\n"
           "  --key FILE            its private key (PEM, unencrypted)\n"
           "  --settings FILE       the same settings in an INI file, section [portal]\n"
           "                        (default /etc/quillet/portal.ini when it exists); the command\n"
           "                        line wins over it\n"
           "  --date-order ORDER    day-month (the default) or month-day: how the dates read\n"
           "  --workers N           threads that answer pages (default 16)\n"
           "  --max-sessions N      sessions open at once, each a connection (default 500)\n"
           "  --request-time SECONDS  for the TLS handshake and each request (default 10)\n"
           "  --help                show this text\n";
}

bool ParseOptions(const std::vector<std::string>& args, PortalOptions& out, std::string& error) {
    std::vector<std::pair<std::string, std::string>> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Help ends the parse before the file is read or required settings are checked, so it
            // works without them.
            out.help = true;
            return true;
        }
        if (arg.rfind("--", 0) != 0) return error = "unexpected argument \"" + arg + "\"", false;
        std::string name = arg.substr(2), value;
        // Only the first equals sign splits, so a connection string survives: "--central=host=db"
        // gives the name "central" and the value "host=db".
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else {
            if (i + 1 >= args.size()) return error = arg + " needs a value", false;
            value = args[++i];
        }
        // The file's path must be known before anything is applied, so it is kept out of the
        // collected settings.
        if (name == "settings") out.settingsFile = value;
        else given.emplace_back(name, value);
    }
    std::error_code ec;
    // A missing default file is passed over silently, while a missing file named with --settings
    // is an error below.
    if (out.settingsFile.empty() && std::filesystem::exists("/etc/quillet/portal.ini", ec))
        out.settingsFile = "/etc/quillet/portal.ini";
    if (!out.settingsFile.empty()) {
        if (!std::filesystem::exists(out.settingsFile, ec))
            return error = "the settings file " + out.settingsFile.string() + " cannot be read", false;
        for (const char* key : {"central", "listen", "cert", "key", "date_order", "workers", "max_sessions", "request_time"}) {
            const std::u16string value =
                ReadProfileString(u"portal", FromUtf8(key), u"", kTextCapacity, out.settingsFile);
            // An empty value leaves the setting as it was.
            if (!value.empty() && !Apply(key, ToUtf8(value), out, error)) {
                error = out.settingsFile.string() + ": " + error;
                return false;
            }
        }
    }
    for (const auto& [name, value] : given)
        if (!Apply(name, value, out, error)) return false;
    // Required settings are checked only now, because either source may supply them; address and
    // port have defaults.
    if (out.portal.central.empty()) return error = "the central archive is not named (--central)", false;
    if (out.cert.empty() || out.key.empty()) return error = "HTTPS needs a certificate and a key (--cert, --key)", false;
    return true;
}

}  // namespace quillet::portal
