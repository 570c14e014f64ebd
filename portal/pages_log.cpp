// The access log, for analysts (pages.h): the server refuses it to any
// other login, and the page then answers 403.
#include "portal/html.h"
#include "portal/pages.h"

#include <charconv>

namespace quillet::portal {

// Shows up to 100 lines of the access log as a table and pages backwards through it: the id of the
// last line shown becomes the "before" of the next request.
Response AccessLogPage(PageContext& c) {
    std::int64_t before = 0;
    const std::string_view text = FieldOf(c.request.query, "before");
    // The result is not checked: text that is no number leaves 0, and a negative number is raised
    // to 0 below.
    std::from_chars(text.data(), text.data() + text.size(), before);
    std::vector<central::CentralArchive::AccessLine> lines;
    const central::CentralStatus status = c.central.AccessLog(std::max<std::int64_t>(before, 0), 100, lines);
    if (!status.Ok()) return c.Failure(status);
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : lines)
        rows.push_back({std::to_string(line.id), Escape(line.at), Escape(line.login), Escape(line.address),
                        Escape(line.what), std::to_string(line.outcome)});
    std::string body = Table({}, {"#", c.Text("PORTAL_WHEN"), c.Text("PORTAL_WHO"), c.Text("PORTAL_ADDRESS"),
                                  c.Text("PORTAL_WHAT"), c.Text("PORTAL_OUTCOME")},
                             rows);
    // A full page may have more behind it, so with exactly 100 lines in the log the link is still
    // offered.
    if (lines.size() == 100)
        body += "<p><a href=\"/access-log?before=" + std::to_string(lines.back().id) + "\">" +
                Escape(c.Text("PORTAL_OLDER")) + "</a></p>";
    return HtmlResponse(200, Page(c.MakeFrame(), c.Text("PORTAL_ACCESS_LOG"), body));
}

}  // namespace quillet::portal
