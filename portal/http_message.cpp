// Reading a request's fields and cookies (http_message.h).
#include "portal/http_message.h"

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

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One key or value: "%XX" as its byte, '+' as a blank (as browsers send a
// query or a form). False for a '%' not followed by two hex digits.
bool Decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

bool ParseFields(std::string_view text, Fields& out) {
    out.clear();
    // Boost.URL says whether the whole is a well-formed query; the fields
    // are taken apart and decoded here.
    // Debian's libboost_url 1.81 reads the text it is given up to a NUL
    // whatever its length says (AddressSanitizer saw it run past a request's
    // end): it is given a copy that ends in one.
    const std::string terminated(text);
    if (!text.empty() && !boost::urls::parse_query(terminated)) return false;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        std::string key, value;
        if (!Decode(pair.substr(0, eq), key) ||
            !Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) {
            out.clear();
            return false;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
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
