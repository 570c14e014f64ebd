// The frame of every page (layout.h).
#include "portal/layout.h"

#include "portal/html.h"
#include "portal/sessions.h"

namespace quillet::portal {
namespace {

// Builds the portal's HTML: the frame around a page, the error page, and the table and form pieces
// that go into a body. Page puts a ready body between the header and the closing tags, and
// ErrorPage makes a small body and sends it through Page. Language, texts and session come from
// the Frame, and without a session the navigation and the sign-out form are left out. Plain text
// is escaped here, but bodies, table cells and extra attributes are inserted as they are, so the
// caller must have escaped them.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; --ink: #1b1b1b; --muted: #4a4a4a; --line: #c8c8c8; --accent: #0b4f8a; }
* { box-sizing: border-box; }
body { margin: 0; font-family: "Liberation Sans", Arial, sans-serif; color: var(--ink); background: #fff; line-height: 1.4; }
a { color: var(--accent); }
a:focus, button:focus, input:focus, select:focus { outline: 3px solid #e69f00; outline-offset: 1px; }
.skip { position: absolute; left: -10000px; }
.skip:focus { left: 8px; top: 8px; background: #fff; padding: 4px 8px; }
header { display: flex; flex-wrap: wrap; gap: 8px 24px; align-items: center; padding: 8px 16px; background: #0b3d66; color: #fff; }
header a { color: #fff; }
header .brand { font-weight: bold; font-size: 1.1rem; }
header nav ul { list-style: none; display: flex; flex-wrap: wrap; gap: 4px 16px; margin: 0; padding: 0; }
header .who { margin-left: auto; }
header form { display: inline; }
header button { background: #fff; color: #0b3d66; border: 0; padding: 4px 10px; cursor: pointer; }
.languages { list-style: none; display: flex; gap: 8px; margin: 0; padding: 0; }
main { padding: 16px; max-width: 1400px; }
h1 { font-size: 1.5rem; margin: 8px 0 16px; }
h2 { font-size: 1.2rem; margin: 24px 0 8px; }
table { border-collapse: collapse; margin: 8px 0 16px; }
caption { text-align: left; font-weight: bold; padding: 4px 0; }
th, td { border: 1px solid var(--line); padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #eef2f6; }
td.number, th.number { text-align: right; }
.table-wrap { overflow-x: auto; }
form.filters { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: flex-end; margin-bottom: 16px; }
form.filters div, form.stack div { display: flex; flex-direction: column; }
form.stack { display: flex; flex-direction: column; gap: 12px; max-width: 320px; }
label { font-size: 0.9rem; color: var(--muted); }
input, select, button { font: inherit; padding: 4px 6px; }
button.primary { background: var(--accent); color: #fff; border: 0; padding: 6px 14px; cursor: pointer; }
.message { padding: 8px 12px; border-left: 4px solid #b00020; background: #fdecee; }
.redacted { color: var(--muted); font-style: italic; }
.pager { display: flex; gap: 16px; align-items: center; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 4px 24px; margin: 0 0 16px; }
dt { font-weight: bold; color: var(--muted); }
dd { margin: 0; }
figure { margin: 8px 0; max-width: 900px; }
.digest { font-family: "Liberation Mono", monospace; word-break: break-all; }
svg.chart { max-width: 100%; height: auto; }
svg.chart .grid { stroke: #ddd; }
svg.chart text { font-size: 11px; fill: #1b1b1b; }
)css";

}  // namespace

// The view points at a constant, so it stays valid for the whole run of the program.
std::string_view StyleSheet() { return kStyle; }

// `title` is plain text, escaped here for both the title element and the heading; `body` is
// finished HTML. Escaping the title beforehand would show entities to the reader.
std::string Page(const Frame& frame, std::string_view title, std::string_view body) {
    const PortalTexts& t = frame.texts;
    const Language l = frame.language;
    std::string out = "<!DOCTYPE html>\n<html lang=\"" + std::string(LanguageCode(l)) + "\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>" + Escape(title) + " - " + Escape(t.Get(l, "PORTAL_TITLE")) + "</title>"
                      "<link rel=\"stylesheet\" href=\"/static/portal.css\"></head><body>";
    // Lets keyboard users jump past the header. Its target is the id on the main element below, so
    // the two names must stay the same.
    out += "<a class=\"skip\" href=\"#content\">" + Escape(t.Get(l, "PORTAL_SKIP")) + "</a>";
    out += "<header><span class=\"brand\">" + Escape(t.Get(l, "PORTAL_TITLE")) + "</span>";
    if (frame.session) {
        out += "<nav aria-label=\"" + Escape(t.Get(l, "PORTAL_MAIN_NAV")) + "\"><ul>";
        // Only the first entry names std::pair: the list's type is deduced from it, and the braced
        // entries after it are converted to that type.
        for (const auto& [path, key] : {std::pair{"/instruments", "PORTAL_INSTRUMENTS"}, {"/tests", "PORTAL_TESTS"},
                                        {"/glance", "PORTAL_GLANCE"}, {"/statistics", "PORTAL_STATISTICS"}}) {
            out += "<li><a href=\"" + std::string(path) + "\">" + Escape(t.Get(l, key)) + "</a></li>";
        }
        // The role decides here only whether the link is shown.
        if (frame.session->roles.analyst)
            out += "<li><a href=\"/access-log\">" + Escape(t.Get(l, "PORTAL_ACCESS_LOG")) + "</a></li>";
        out += "</ul></nav>";
        const auto& roles = frame.session->roles;
        // Collects the login's roles in a fixed order, separated by commas; a login with analyst
        // and discovery gets those two names with one comma between them. With no role the text
        // stays empty.
        std::string role;
        for (const auto& [member, key] : {std::pair{roles.analyst, "PORTAL_ROLE_ANALYST"},
                                          {roles.station, "PORTAL_ROLE_STATION"},
                                          {roles.discovery, "PORTAL_ROLE_DISCOVERY"}})
            if (member) role += (role.empty() ? "" : ", ") + t.Get(l, key);
        // The login and the roles are put into the sentence first and the whole is escaped after,
        // so markup in a login name is covered too. Signing out is a POST because a plain link
        // would send a GET without the token field.
        out += "<span class=\"who\">" + Escape(t.Format(l, "PORTAL_SIGNED_IN_AS", {roles.login, role})) +
               " <form method=\"post\" action=\"/sign-out\">" + CsrfField(frame.session->csrf) + "<button type=\"submit\">" +
               Escape(t.Get(l, "PORTAL_SIGN_OUT")) + "</button></form></span>";
    }
    // The language links keep the page and its query.
    out += "<ul class=\"languages\" aria-label=\"" + Escape(t.Get(l, "PORTAL_LANGUAGE")) + "\">";
    // Each language is named in itself, so that readers find theirs whatever the page's current
    // language is; the names are therefore not looked up in the texts.
    constexpr std::pair<Language, std::string_view> kNames[] = {
        {Language::English, "English"}, {Language::Polish, "Polski"}, {Language::German, "Deutsch"}};
    for (const auto& [language, name] : kNames) {
        Fields query;
        // The old "lang" has to go before the new one is added: FieldOf returns the first match,
        // so a leftover would win over the link's own choice. It also keeps the query from growing
        // with each switch.
        for (const auto& field : frame.query)
            if (field.first != "lang") query.push_back(field);
        query.emplace_back("lang", std::string(LanguageCode(language)));
        // The path is escaped here, but QueryString's result is already fit for an attribute;
        // escaping it again would break the separators between fields. Only the current language's
        // link gets aria-current.
        out += "<li><a href=\"" + Escape(frame.path) + QueryString(query) + "\" lang=\"" +
               std::string(LanguageCode(language)) + "\" hreflang=\"" + std::string(LanguageCode(language)) + "\"" +
               (language == l ? " aria-current=\"true\"" : "") + ">" + std::string(name) + "</a></li>";
    }
    out += "</ul></header><main id=\"content\"><h1>" + Escape(title) + "</h1>";
    out += body;
    out += "</main></body></html>\n";
    return out;
}

// `key` names a text in the page's language, while `status` goes only into the response and is not
// shown. The heading is the portal's own title.
Response ErrorPage(const Frame& frame, int status, std::string_view key) {
    const std::string text = frame.texts.Get(frame.language, key);
    std::string body = "<p class=\"message\" role=\"alert\">" + Escape(text) + "</p>";
    // Offers a way on that fits the visitor: the instruments when signed in, the sign-in page
    // otherwise.
    body += frame.session ? "<p><a href=\"/instruments\">" + Escape(frame.texts.Get(frame.language, "PORTAL_INSTRUMENTS")) + "</a></p>"
                          : "<p><a href=\"/sign-in\">" + Escape(frame.texts.Get(frame.language, "PORTAL_SIGN_IN")) + "</a></p>";
    return HtmlResponse(status, Page(frame, frame.texts.Get(frame.language, "PORTAL_TITLE"), body));
}

// Caption and headers are plain text, but cells are HTML, so that they can hold links or markup. A
// caller that puts record text in a cell must call Escape on it first. Row lengths are not
// compared with the headers, and no rows gives a table with an empty body.
std::string Table(std::string_view caption, const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<div class=\"table-wrap\"><table>";
    if (!caption.empty()) out += "<caption>" + Escape(caption) + "</caption>";
    out += "<thead><tr>";
    for (const std::string& h : headers) out += "<th scope=\"col\">" + Escape(h) + "</th>";
    out += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        out += "<tr>";
        // Written without escaping; see the rule for cells above.
        for (const std::string& cell : row) out += "<td>" + cell + "</td>";
        out += "</tr>";
    }
    return out + "</tbody></table></div>";
}

// `id` serves as the element's id, the label's target and the name under which the form sends the
// value, so it must be unique on the page and match what the receiving side looks up.
std::string InputField(std::string_view id, std::string_view label, std::string_view value, std::string_view type,
                       std::string_view extra) {
    // `extra` is added as raw attribute text after a blank, for example required or a maxlength
    // setting, and must not carry unescaped input.
    return "<div><label for=\"" + Escape(id) + "\">" + Escape(label) + "</label><input id=\"" + Escape(id) +
           "\" name=\"" + Escape(id) + "\" type=\"" + Escape(type) + "\" value=\"" + Escape(value) + "\"" +
           (extra.empty() ? "" : " " + std::string(extra)) + "></div>";
}

// Options are pairs of the value sent and the text shown, in the order given.
std::string SelectField(std::string_view id, std::string_view label,
                        const std::vector<std::pair<std::string, std::string>>& options, std::string_view selected) {
    std::string out = "<div><label for=\"" + Escape(id) + "\">" + Escape(label) + "</label><select id=\"" +
                      Escape(id) + "\" name=\"" + Escape(id) + "\">";
    // `selected` is compared with the raw value, before escaping. If nothing matches, no option is
    // marked and the browser shows the first one of the list.
    for (const auto& [value, text] : options)
        out += "<option value=\"" + Escape(value) + "\"" + (value == selected ? " selected" : "") + ">" +
               Escape(text) + "</option>";
    return out + "</select></div>";
}

// For use inside a form that posts; the token travels as the field "csrf". Page uses it for the
// sign-out form.
std::string CsrfField(std::string_view token) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escape(token) + "\">";
}

}  // namespace quillet::portal
