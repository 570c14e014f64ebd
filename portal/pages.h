// pages.h - the portal's pages, each a function from a signed-in request to
// its answer; portal.cpp routes to them (only with a session, its
// connection held for the call). Each reads through the session's own
// connection, so a read the login may not make comes back Denied from the
// server and the page answers 403 without data.
#pragma once

#include "central/central.h"
#include "lang/text_codec.h"
#include "portal/http_message.h"
#include "portal/layout.h"

namespace quillet::portal {

struct PortalSettings;

struct PageContext {
    const Request& request;
    Session& session;
    central::CentralArchive& central;
    const PortalTexts& texts;
    Language language;
    const PortalSettings& settings;

    Frame MakeFrame() const;
    const std::string& Text(std::string_view key) const { return texts.Get(language, key); }
    // The answer to a failed read: 403 when the login may not read it, 503
    // when the server went away, 500 otherwise; the reason goes to standard
    // error, never into the page.
    Response Failure(const central::CentralStatus& status) const;
};

Response InstrumentsPage(PageContext& c);   // GET /instruments
Response InstrumentPage(PageContext& c);    // GET /instrument?id=
Response TestsPage(PageContext& c);         // GET /tests?instrument=&from=&to=&mode=&search=&sort=&desc=&page=
Response TestPage(PageContext& c);          // GET /test?id=
Response GlancePage(PageContext& c);        // GET /glance?month=&instrument=
Response StatisticsPage(PageContext& c);    // GET /statistics?by=&instrument=&from=&to=
Response AccessLogPage(PageContext& c);     // GET /access-log?before=
// POST /package (instrument, from, to): the disclosure package of those
// tests as a zip download (central_package.h); 404 where the build has no
// packages (no libzip).
Response PackageDownload(PageContext& c);

// Today (UTC) as yyyymmdd.
std::int32_t TodayUtc();

}  // namespace quillet::portal
