// Reading a request's fields and cookies (http_message.h).
#include "portal/http_message.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse_query.hpp>

namespace quillet::portal {

std::string_view FieldOf(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return {};
}

std::string_view CookieOf(std::string_view header, std::string_view name) {
    // "a=1; b=2": pairs split by ';', blanks around each dropped.
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return {};
}

bool ParseFields(std::string_view text, Fields& out) {
    out.clear();
    if (text.empty()) return true;
    auto parsed = boost::urls::parse_query(text);
    if (!parsed) return false;
    // '+' is a blank in a query or form, as browsers send it.
    boost::urls::encoding_opts plus;
    plus.space_as_plus = true;
    for (auto param : *parsed)
        out.emplace_back(param.key.decode(plus), param.has_value ? param.value.decode(plus) : std::string());
    return true;
}

Response HtmlResponse(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Response Redirect(std::string location) {
    Response r;
    r.status = 303;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

}  // namespace quillet::portal
