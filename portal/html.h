// html.h - every text the portal puts in a page goes through here: escaped
// for the place it goes (element text, an attribute in double quotes, a
// query value), so that script or markup in a record, a search or a login
// name is shown as the characters it is and never runs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::portal {

// Text for an element or a double-quoted attribute: & < > " ' escaped, and
// every byte that is not valid UTF-8 (or is a control other than tab and
// line breaks) replaced with U+FFFD, so nothing of a record's bytes can
// change how the page parses.
std::string Escape(std::string_view utf8);
std::string Escape(std::u16string_view text);

// Whether `text` is valid UTF-8 without control characters other than tab
// and line breaks: what a request's fields must be (anything else is
// refused before a page sees it).
bool PlainText(std::string_view text);

// A query value: every byte but the unreserved ones percent-escaped.
std::string QueryEscape(std::string_view utf8);
// "?a=1&b=x" (escaped for a URL, then for the attribute it goes into: use
// the result inside href="..." as it is) of `fields`, skipping empty values.
std::string QueryString(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quillet::portal
