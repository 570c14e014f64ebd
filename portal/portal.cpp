// Routing, sessions, CSRF, sign-in and out, and the access log (portal.h).
#include "portal/portal.h"

#include "portal/html.h"
#include "portal/layout.h"
#include "portal/pages.h"

#include <openssl/crypto.h>

#include <cstdio>

namespace quillet::portal {
namespace {

using PageFunction = Response (*)(PageContext&);

// The pages a session reads, by path (all GET).
constexpr std::pair<std::string_view, PageFunction> kPages[] = {
    {"/instruments", InstrumentsPage}, {"/instrument", InstrumentPage}, {"/tests", TestsPage},
    {"/test", TestPage},               {"/glance", GlancePage},         {"/statistics", StatisticsPage},
    {"/access-log", AccessLogPage},
};

// What a session may send a form to (each checks its CSRF token first).
constexpr std::pair<std::string_view, PageFunction> kForms[] = {
    {"/package", PackageDownload},
};

// The extra part is appended as it stands and has to bring its own leading semicolon, as in ";
// Max-Age=0". The value is not encoded either, so it must not hold a semicolon; the callers pass
// tokens, a language code or nothing.
std::string Cookie(std::string_view name, std::string_view value, std::string_view extra) {
    return std::string(name) + "=" + std::string(value) + "; Path=/; Secure; HttpOnly; SameSite=Strict" +
           std::string(extra);
}

// A line for standard error (the service's journal): control bytes and
// anything past 200 bytes of what a client sent left out.
std::string Printable(std::string_view text) {
    std::string out;
    // Works on bytes, not characters, and the cut at 200 bounds how much one request can add to a
    // log line.
    for (const char c : text.substr(0, 200)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, a UTF-8 byte such as 0xC3 would be
        // negative and pass for a control byte. A line break turns into a question mark, so a
        // client's text cannot start a log line of its own.
        out += u < 0x20 || u == 0x7F ? '?' : c;
    }
    return out;
}

// Puts the same token into a hidden field and into a cookie; Handle later compares the two. Each
// call in Handle passes a fresh token, so a form shown again after an error replaces the pair. The
// login is filled in again, the password is not.
Response SignInPage(const Frame& frame, int status, std::string_view messageKey, std::string_view login,
                    std::string_view token) {
    const PortalTexts& t = frame.texts;
    const Language l = frame.language;
    std::string body;
    if (!messageKey.empty()) body += "<p class=\"message\" role=\"alert\">" + Escape(t.Get(l, messageKey)) + "</p>";
    body += "<form class=\"stack\" method=\"post\" action=\"/sign-in\">";
    body += "<input type=\"hidden\" name=\"token\" value=\"" + Escape(token) + "\">";
    body += InputField("login", t.Get(l, "PORTAL_LOGIN"), login, "text", "autocomplete=\"username\" required");
    body += InputField("password", t.Get(l, "PORTAL_PASSWORD"), "", "password",
                       "autocomplete=\"current-password\" required");
    body += "<div><button class=\"primary\" type=\"submit\">" + Escape(t.Get(l, "PORTAL_SIGN_IN")) + "</button></div></form>";
    Response r = HtmlResponse(status, Page(frame, t.Get(l, "PORTAL_SIGN_IN"), body));
    // The cookie lasts 3600 seconds, so a form left open for more than an hour no longer matches
    // and is answered as expired.
    r.headers.emplace_back("Set-Cookie", Cookie(kSignInCookie, token, "; Max-Age=3600"));
    return r;
}

}  // namespace

// The sessions and the limits are built from m_settings and not from the parameter, which has been
// moved from by then. This needs m_settings to be declared before them in the class, as members
// are initialised in that order.
Portal::Portal(PortalSettings settings, PortalTexts texts)
    : m_settings(std::move(settings)), m_texts(std::move(texts)), m_sessions(m_settings.sessions),
      m_limits(m_settings.signIn) {}

// Takes a request through stages whose order matters: style sheet, sweep of old sessions, session
// lookup, check of the fields, sign-in, the turn-away of visitors without a session, the CSRF
// check, and then the page under the session's lock with its access log entry.
Response Portal::Handle(Request& request) {
    // The language: a link's choice is kept in a cookie.
    const std::string_view link = FieldOf(request.query, "lang");
    const Language language =
        ChooseLanguage(link, CookieOf(request.cookies, kLanguageCookie), request.acceptLanguage);
    // The language choice is left out of the query given to the frame; the cookie set in finish
    // carries it from then on.
    Fields pageQuery;
    for (const auto& field : request.query)
        if (field.first != "lang") pageQuery.push_back(field);
    // Wraps the answers below so that a language picked by link is remembered, whatever page or
    // error comes out. A code that is not known sets no cookie; the lifetime of 31536000 seconds
    // is 365 days.
    auto finish = [&](Response r) {
        Language chosen;
        if (LanguageOfCode(link, chosen))
            r.headers.emplace_back("Set-Cookie",
                                   Cookie(kLanguageCookie, LanguageCode(chosen), "; Max-Age=31536000"));
        return r;
    };

    // Answered before the session lookup, since the sign-in page needs its style too. It is not
    // logged and sets no cookie.
    if (request.path == "/static/portal.css") {
        if (request.method != "GET" && request.method != "HEAD") return HtmlResponse(405, {});
        Response r;
        r.contentType = "text/css; charset=utf-8";
        r.body = std::string(StyleSheet());
        r.headers.emplace_back("Cache-Control", "max-age=3600");
        return r;
    }

    // Ended sessions give their connections back within a minute, busy or not.
    const Clock::time_point now = Clock::now();
    // Requests may run at the same time. Only the one whose exchange succeeds does the sweep;
    // another that read the same old time fails the exchange and goes on.
    if (Clock::time_point last = m_lastSweep.load(); now - last > std::chrono::minutes(1) &&
                                                     m_lastSweep.compare_exchange_strong(last, now))
        m_sessions.Expire(now);
    // This shared pointer keeps the session alive to the end of the request, even when it is
    // removed from m_sessions further down.
    std::shared_ptr<Session> session = m_sessions.Find(CookieOf(request.cookies, kSessionCookie));
    Frame frame{m_texts, language, session.get(), request.path, pageQuery};

    // Every field is text: a NUL, another control byte or bytes that are not
    // UTF-8 are refused here, so no page or statement ever sees them.
    for (const Fields* fields : {&request.query, &request.form})
        for (const auto& [name, value] : *fields)
            if (!PlainText(name) || !PlainText(value)) {
                // The refused query is taken out of the frame so that the error page is not drawn
                // with it.
                frame.query.clear();
                return finish(ErrorPage(frame, 400, "PORTAL_BAD_REQUEST"));
            }

    if (request.path == "/sign-in") {
        if (request.method == "GET") {
            if (session) return finish(Redirect("/instruments"));
            return finish(SignInPage(frame, 200, {}, {}, RandomToken()));
        }
        if (request.method != "POST") return finish(ErrorPage(frame, 405, "PORTAL_BAD_REQUEST"));
        // The form's token must be the one its cookie holds (no other site
        // can sign a browser in as someone else).
        std::string password(FieldOf(request.form, "password"));
        // The request's own copy is wiped as soon as the local one exists. OPENSSL_cleanse is used
        // because a compiler may drop an ordinary overwrite of memory that is not read again. The
        // two refusals that come before SignIn wipe the local copy themselves.
        for (auto& field : request.form)
            if (field.first == "password") OPENSSL_cleanse(field.second.data(), field.second.size());
        const std::string login(FieldOf(request.form, "login"));
        // From here the sign-in pages are drawn as for a visitor without a session, even if the
        // browser still has one.
        frame.session = nullptr;
        // Checked before the limits, so a form posted without the matching cookie neither reaches
        // the server nor counts as a wrong sign-in.
        if (!SameToken(FieldOf(request.form, "token"), CookieOf(request.cookies, kSignInCookie))) {
            OPENSSL_cleanse(password.data(), password.size());
            return finish(SignInPage(frame, 403, "PORTAL_EXPIRED", login, RandomToken()));
        }
        // Asked before SignIn, so a login or client over its limit costs no connection to the
        // archive.
        if (!m_limits.Allowed(login, request.client)) {
            OPENSSL_cleanse(password.data(), password.size());
            std::fprintf(stderr, "quillet-portal: sign-in of \"%s\" from %s refused: too many wrong sign-ins\n",
                         Printable(login).c_str(), Printable(request.client).c_str());
            return finish(SignInPage(frame, 429, "PORTAL_LIMITED", login, RandomToken()));
        }
        central::CentralStatus status;
        auto central = central::CentralArchive::SignIn(m_settings.central, login, password, status);
        if (!central) {
            // A refusal for the password or the login counts against both;
            // any other (the server full, going down) is the server's, not
            // a guess.
            const bool wrong = status.error == central::CentralError::Refused &&
                               (status.message.find("authentication failed") != std::string::npos ||
                                status.message.find("does not exist") != std::string::npos ||
                                status.message.find("a login and its password") != std::string::npos);
            if (!wrong) {
                std::fprintf(stderr, "quillet-portal: sign-in of \"%s\" from %s not made: %s\n",
                             Printable(login).c_str(), Printable(request.client).c_str(), status.message.c_str());
                return finish(SignInPage(frame, 503, "PORTAL_UNREACHABLE", login, RandomToken()));
            }
            m_limits.Failed(login, request.client);
            std::fprintf(stderr, "quillet-portal: wrong sign-in of \"%s\" from %s\n", Printable(login).c_str(),
                         Printable(request.client).c_str());
            return finish(SignInPage(frame, 401, "PORTAL_BAD_SIGN_IN", login, RandomToken()));
        }
        // The password was right at this point, so this is recorded even if the roles or the
        // session table fail afterwards.
        m_limits.Succeeded(login);
        central::CentralArchive::LoginRoles roles;
        status = central->Roles(roles);
        if (!status.Ok()) return finish(SignInPage(frame, 503, "PORTAL_UNREACHABLE", login, RandomToken()));
        // The connection now belongs to the session table and is reached through added. An empty
        // result means no session was made, and the visitor is told the portal is full.
        auto added = m_sessions.Add(std::move(central), roles);
        if (!added) return finish(SignInPage(frame, 503, "PORTAL_FULL", login, RandomToken()));
        {
            std::lock_guard lock(added->mutex);
            added->central->LogAccess(request.client, "POST /sign-in", 303);
        }
        Response r = Redirect("/instruments");
        // Without a Max-Age this cookie lasts as long as the browser's own session. The sign-in
        // token has done its work, and Max-Age=0 removes it.
        r.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, added->id, ""));
        r.headers.emplace_back("Set-Cookie", Cookie(kSignInCookie, "", "; Max-Age=0"));
        return finish(r);
    }

    if (!session) {
        if (request.path == "/" || request.method == "GET" || request.method == "HEAD") {
            // Only the root and the paths in kPages lead to the sign-in form. Other paths read
            // without a session get 404, and that includes /package, which is listed in kForms;
            // posting there gives 403.
            bool known = request.path == "/";
            for (const auto& [path, page] : kPages) known = known || request.path == path;
            if (!known) return finish(ErrorPage(frame, 404, "PORTAL_NOT_FOUND"));
            return finish(Redirect("/sign-in"));
        }
        return finish(ErrorPage(frame, 403, "PORTAL_FORBIDDEN"));
    }

    // A session from here on; every POST carries its token.
    if (request.method == "POST" && !SameToken(FieldOf(request.form, "csrf"), session->csrf))
        return finish(ErrorPage(frame, 403, "PORTAL_EXPIRED"));

    // Requests of one session share its one archive connection, so they take turns from here to
    // the end. The CSRF check stands before the lock, so a refused form does not wait for a
    // running page.
    std::lock_guard lock(session->mutex);
    Response r;
    if (request.path == "/sign-out") {
        if (request.method != "POST") return finish(ErrorPage(frame, 405, "PORTAL_BAD_REQUEST"));
        // Logged before the session is removed, while its connection is still held by the table.
        session->central->LogAccess(request.client, "POST /sign-out", 303);
        m_sessions.Remove(session->id);
        r = Redirect("/sign-in");
        r.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, "", "; Max-Age=0"));
        return finish(r);
    }
    if (request.path == "/") {
        r = Redirect("/instruments");
    } else {
        // The path is looked up in both tables so that a wrong method can be told from an unknown
        // path: GET /package and POST /tests give 405, while a path in neither table gives 404.
        PageFunction page = nullptr, form = nullptr;
        for (const auto& [path, function] : kPages)
            if (request.path == path) page = function;
        for (const auto& [path, function] : kForms)
            if (request.path == path) form = function;
        if (form && request.method == "POST") {
            PageContext context{request, *session, *session->central, m_texts, language, m_settings};
            r = form(context);
        } else if (!page && !form) {
            r = ErrorPage(frame, 404, "PORTAL_NOT_FOUND");
        } else if (form || (request.method != "GET" && request.method != "HEAD")) {
            r = ErrorPage(frame, 405, "PORTAL_BAD_REQUEST");
        } else {
            PageContext context{request, *session, *session->central, m_texts, language, m_settings};
            r = page(context);
        }
    }
    // Every page a session asks for, in the archive's access log (the path
    // and query as sent; a form's fields never).
    const central::CentralStatus logged =
        session->central->LogAccess(request.client, request.method + " " + request.target, r.status);
    // The finished page is dropped when its entry cannot be written, and the visitor gets 503
    // instead.
    if (!logged.Ok()) {
        std::fprintf(stderr, "quillet-portal: the access log could not be written: %s\n", logged.message.c_str());
        // Only a lost connection ends the session, as later requests would meet the same dead
        // connection; after another error the visitor stays signed in.
        if (logged.error == central::CentralError::Unreachable) m_sessions.Remove(session->id);
        // Nothing leaves unlogged.
        return finish(ErrorPage(frame, 503, "PORTAL_UNREACHABLE"));
    }
    return finish(std::move(r));
}

}  // namespace quillet::portal
