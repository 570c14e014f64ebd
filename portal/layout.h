// layout.h - the frame every page shares: the document head, the header
// with the login and its role, the navigation, the language links and the
// sign-out form; plus the small pieces pages build from (tables, form
// fields with their labels). Everything put in goes through html.h.
//
// Pages are plain HTML, usable without script; the style sheet is the
// portal's own (/static/portal.css), so the Content-Security-Policy the
// server sends (default-src 'none'; style-src 'self'; script-src 'self';
// img-src 'self' data:; form-action 'self'; frame-ancestors 'none') holds.
#pragma once

#include "portal/http_message.h"
#include "portal/texts.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillet::portal {

struct Session;

struct Frame {
    const PortalTexts& texts;
    Language language;
    const Session* session = nullptr;  // none: the sign-in page and errors before it
    std::string path;                  // this page's path, for the language links
    Fields query;                      // this page's query, kept by the language links
};

// The whole page: `title` (text) as <title> and <h1>, `body` (HTML) as the
// main content.
std::string Page(const Frame& frame, std::string_view title, std::string_view body);

// An error page: `status` with the text of `key` and a link onwards.
Response ErrorPage(const Frame& frame, int status, std::string_view key);

// A table: `headers` (texts) and rows of cells (HTML each), with a caption.
std::string Table(std::string_view caption, const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows);

// <label for=id>label</label><input ...>: a text, date or password field.
std::string InputField(std::string_view id, std::string_view label, std::string_view value,
                       std::string_view type = "text", std::string_view extra = {});
// A <select> of (value, text) options with `selected` chosen.
std::string SelectField(std::string_view id, std::string_view label,
                        const std::vector<std::pair<std::string, std::string>>& options, std::string_view selected);
// The hidden field every POST form of a session carries.
std::string CsrfField(std::string_view token);

// The style sheet the portal serves at /static/portal.css.
std::string_view StyleSheet();

}  // namespace quillet::portal
