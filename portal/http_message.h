// http_message.h - a request as the portal's pages read it and the response
// they give, apart from the server that carries them (server.h), so that the
// pages and their rules can be tested without a socket.
//
// The server fills a Request from what it parsed: the path and query
// decoded (Boost.URL: percent-escapes undone, '+' in a query read as a
// blank), a form body (application/x-www-form-urlencoded) decoded the same
// way, and the few headers a page reads. Everything else of a request is
// dropped before a page sees it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::portal {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;          // "GET", "POST", ...
    std::string target;          // as sent (origin form), for the access log
    std::string path;            // decoded, without the query
    Fields query;                // decoded, in order
    Fields form;                 // a POST's decoded form fields, in order
    std::string cookies;         // the Cookie header
    std::string acceptLanguage;  // the Accept-Language header
    std::string client;          // the peer's address
};

// The first value of `name` in `fields`, empty when there is none.
std::string_view FieldOf(const Fields& fields, std::string_view name);
// The value of cookie `name` in a Cookie header, empty when there is none.
std::string_view CookieOf(std::string_view header, std::string_view name);

// Parses "a=1&b=x%20y" (a query or a form body) into decoded fields. False
// when it is not well formed (a bad percent-escape); `out` is then empty.
bool ParseFields(std::string_view text, Fields& out);

struct Response {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    Fields headers;  // Location, Set-Cookie, Content-Disposition, ...
    std::string body;
};

// A response with `status` and a plain page of `body` (HTML already made).
Response HtmlResponse(int status, std::string body);
// 303 See Other to `location` (a path of this portal).
Response Redirect(std::string location);

}  // namespace quillet::portal
