// portal.h - quillet-portal, the discovery portal over the central archive,
// and the map of this room. No Qt: Boost.Beast and Asio with OpenSSL carry
// HTTPS (server.h), Boost.URL reads targets and forms, libpq (through
// central/) reads the archive.
//
// Who sees what: a person signs in with a PostgreSQL login of the central
// archive and its password. The password opens that login's own connection
// and is then wiped (central::CentralArchive::SignIn); the session keeps the
// connection (sessions.h), and every page reads through it. So what a page
// shows is exactly what the server's grants and row-level security let the
// login read (central/central_schema.cpp, version 10): an analyst everything;
// a station its own records; a discovery login (the court, the defence)
// every instrument, ledger and certificate, and every test with the
// licence and the subject's name, address and plate left out, unless a
// discovery grant in force names the test. The portal decides nothing of
// that itself: a page the login may not read answers 403 with the server's
// refusal, never with data.
//
// Every request a session makes is written to the archive's append-only
// access log (who and when are the server's) before its answer leaves.
// Forms carry the session's CSRF token; the sign-in form a token of its own
// (a cookie and the same value in the form). Wrong sign-ins are limited per
// login and per address (sign_in_limits.h).
//
// Files:
//   portal.h/.cpp        this class: routes, sessions, CSRF, sign-in and out, the access log
//   server.h/.cpp        HTTPS over Beast: limits on headers, bodies and time; the security headers
//   http_message.h/.cpp  a request and a response as the pages see them
//   sessions.h/.cpp      sessions, their cookie and CSRF token
//   sign_in_limits.h/.cpp  wrong sign-ins counted per login and address
//   texts.h/.cpp         the three languages from the language files
//   layout.h/.cpp        the frame of every page, tables, fields, the style sheet
//   html.h/.cpp          escaping for every text a page shows
//   svg_chart.h/.cpp     bar charts as SVG
//   pages.h, pages_*.cpp the pages: instruments, tests, statistics and the glance, the access log
//   options.h/.cpp       the command line and the settings file
//   main.cpp             the program
#pragma once

#include "archive/listing.h"
#include "portal/http_message.h"
#include "portal/sessions.h"
#include "portal/sign_in_limits.h"
#include "portal/texts.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace quillet::portal {

struct PortalSettings {
    std::string central;  // a libpq service name or connection string, without a password
    calendar::DateOrder dateOrder = calendar::DateOrder::DayMonth;
    int dueDays = 14;     // a calibration valid for fewer days is due
    int pageSize = 50;    // tests a page
    SessionLimits sessions;
    SignInLimitSettings signIn;
};

class Portal {
public:
    Portal(PortalSettings settings, PortalTexts texts);

    // Answers one request. `request` is taken by reference so that the
    // sign-in can wipe the password it carries; nothing else of it changes.
    // Safe from several threads at once.
    Response Handle(Request& request);

    SessionStore& Sessions() { return m_sessions; }

private:
    PortalSettings m_settings;
    PortalTexts m_texts;
    SessionStore m_sessions;
    SignInLimits m_limits;
    std::atomic<Clock::time_point> m_lastSweep{};
};

// The names of the cookies: the session, the sign-in form's token, the language.
inline constexpr std::string_view kSessionCookie = "__Host-quillet_session";
inline constexpr std::string_view kSignInCookie = "__Host-quillet_sign_in";
inline constexpr std::string_view kLanguageCookie = "quillet_lang";

}  // namespace quillet::portal
