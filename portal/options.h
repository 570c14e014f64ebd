// options.h - how quillet-portal is told what to serve: its command line,
// and the same settings in a file (INI, section [portal]); the command line
// wins over the file.
//
//   quillet-portal --central SERVICE --listen ADDRESS:PORT --cert FILE --key FILE
//                  [--settings FILE] [--date-order day-month|month-day] [--workers N]
//                  [--max-sessions N] [--request-time SECONDS]
//
//   [portal]
//   central=quillet            ; a libpq service name or connection string, no password
//   listen=0.0.0.0:8443
//   cert=/etc/quillet/portal-cert.pem
//   key=/etc/quillet/portal-key.pem
//   date_order=day-month
//   workers=16
//   max_sessions=500
//   request_time=10            ; seconds a client has for its handshake, and for each request
//
// Without --settings, /etc/quillet/portal.ini is read when it exists.
#pragma once

#include "portal/portal.h"
#include "portal/server.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::portal {

struct PortalOptions {
    PortalSettings portal;
    ServerLimits server;
    std::string address = "127.0.0.1";
    unsigned short port = 8443;
    std::filesystem::path cert, key;
    std::filesystem::path settingsFile;
    bool help = false;
};

// Reads `args` (without the program's name) and the settings file. False
// with the reason in `error` for an unknown option, a missing value, a
// value that does not read, or a required setting left out.
bool ParseOptions(const std::vector<std::string>& args, PortalOptions& out, std::string& error);

// "ADDRESS:PORT" ("[::1]:8443" for IPv6) into its parts.
bool ParseListen(std::string_view text, std::string& address, unsigned short& port);

// The usage text.
std::string_view Usage();

}  // namespace quillet::portal
