// The disclosure package of a page's tests, as a download (pages.h).
#include "calendar/calendar.h"
#include "portal/pages.h"
#include "portal/portal.h"

#ifdef QUILLET_PORTAL_PACKAGES
#include "portal/central_package.h"
#endif

namespace quillet::portal {

// Turns a posted instrument and day range into a zip download by having MakeCentralPackage build
// it over the session's archive connection, or answers 404 in a build without
// QUILLET_PORTAL_PACKAGES.
Response PackageDownload(PageContext& c) {
#ifdef QUILLET_PORTAL_PACKAGES
    const std::u16string instrument = FromUtf8(FieldOf(c.request.form, "instrument"));
    const auto from = calendar::ParseIsoDay(FieldOf(c.request.form, "from"));
    const auto to = calendar::ParseIsoDay(FieldOf(c.request.form, "to"));
    // Both days must read and be in order; the same day twice passes as a period of one day.
    if (instrument.empty() || !from || !to || *from > *to) return ErrorPage(c.MakeFrame(), 400, "PORTAL_BAD_REQUEST");
    PortalPackage package;
    std::string error;
    bool denied = false, none = false;
    if (!MakeCentralPackage(c.central, instrument, *from, *to, c.settings.dateOrder, c.texts, c.language, package,
                            error, denied, none)) {
        // The empty result has to be tested first, or Failure below would report it as a server
        // error.
        if (none) return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");
        return c.Failure({denied ? central::CentralError::Denied : central::CentralError::Server, error});
    }
    Response r;
    r.contentType = "application/zip";
    r.body.assign(package.zip.begin(), package.zip.end());
    // The file's name from the instrument's identifier, letters and digits only.
    std::string name;
    // The cast keeps isalnum defined for bytes above 0x7F where char is signed. A quote or line
    // break becomes an underscore and cannot end the quoted header value: "A 1/2.zip" becomes
    // "A_1_2.zip".
    for (const char ch : package.fileName) name += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-') ? ch : '_';
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return r;
#else
    return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");
#endif
}

}  // namespace quillet::portal
