// The portal's rules that need no server: escaping, fields and cookies,
// the language chosen, sign-in limits, sessions and tokens, the charts'
// axis, the options.
#include "portal/html.h"
#include "portal/http_message.h"
#include "portal/options.h"
#include "portal/portal.h"
#include "portal/sessions.h"
#include "portal/sign_in_limits.h"
#include "portal/svg_chart.h"
#include "portal/texts.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::portal {
namespace {

// Escape does two jobs in one pass: markup characters become entities, and bytes that are not
// valid UTF-8 become U+FFFD. The replacement is made per byte, not per sequence, so the two bytes
// C0 BC give two marks and the three of an encoded surrogate give three. Valid multi-byte text,
// tab and newline come through unchanged.
TEST(PortalEscape, MarkupQuotesAndBadBytesNeverReachThePage) {
    const struct {
        // Views rather than C strings, so that a case can hold a NUL: the explicit length of 3
        // keeps the "b" that a plain literal would lose.
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"O'Brien & Sons", "O&#39;Brien &amp; Sons"},
        {"Zażółć", "Zażółć"},
        {std::string_view("a\0b", 3), "a\xEF\xBF\xBD" "b"},  // NUL
        {"\xC0\xBC" "script", "\xEF\xBF\xBD\xEF\xBF\xBD" "script"},  // an overlong '<'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // an emoji stays
        {"tab\tand\nline", "tab\tand\nline"},
    };
    for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
    // The UTF-16 overload escapes as well and returns UTF-8, so the same page can take text of
    // either width.
    EXPECT_EQ(Escape(std::u16string_view(u"<\u017B>")), "&lt;Ż&gt;");
}

TEST(PortalEscape, PlainTextRefusesControlsAndBadUtf8) {
    for (const std::string_view ok : {"", "DEMO0001", "2025-01-01", "Zażółć gęślą", "a\tb", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(PlainText(ok)) << ok;
    // Refused are a NUL, an escape character, DEL, a byte that never starts a sequence, and
    // sequences of two and three bytes cut off before their last one.
    for (const std::string_view bad :
         {std::string_view("a\0b", 3), std::string_view("\x1b[31m"), std::string_view("\x7f"),
          std::string_view("\xff"), std::string_view("\xC3"), std::string_view("\xE2\x82")})
        EXPECT_FALSE(PlainText(bad));
}

TEST(PortalFields, QueriesAndFormsDecodeAsBrowsersSendThem) {
    Fields f;
    ASSERT_TRUE(ParseFields("id=DEMO0001", f));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].first, "id");
    EXPECT_EQ(f[0].second, "DEMO0001");
    // The same f is parsed into again and again. "+" and %20-style codes both decode, and a name
    // without "=" such as "flag" is accepted.
    ASSERT_TRUE(ParseFields("search=Jan+Kowalski&x=%3Cb%3E&empty=&flag&a=1&a=2", f));
    EXPECT_EQ(FieldOf(f, "search"), "Jan Kowalski");
    EXPECT_EQ(FieldOf(f, "x"), "<b>");
    EXPECT_EQ(FieldOf(f, "empty"), "");
    EXPECT_EQ(FieldOf(f, "a"), "1");  // the first of a repeated field
    // A field that is missing and one that is empty both read as "", so a caller of FieldOf cannot
    // tell them apart.
    EXPECT_EQ(FieldOf(f, "missing"), "");
    for (const std::string_view bad : {"a=%zz", "a=%4", "a=%", "%g0=1"}) {
        EXPECT_FALSE(ParseFields(bad, f)) << bad;
        // f still held the fields of the last good parse when the first bad text came, so this
        // shows that a refusal clears the output instead of leaving old or half-read fields
        // behind.
        EXPECT_TRUE(f.empty());
    }
    // A value at the very end of the text, of any length (a decoder that
    // read past it once added a byte).
    for (std::size_t n = 1; n < 40; ++n) {
        const std::string value(n, 'D');
        ASSERT_TRUE(ParseFields("id=" + value, f));
        EXPECT_EQ(f[0].second, value);
    }
    // A NUL decodes (it is refused as text afterwards, PlainText).
    ASSERT_TRUE(ParseFields("a=%00", f));
    EXPECT_EQ(f[0].second, std::string(1, '\0'));
}

TEST(PortalFields, CookiesByName) {
    // The spacing is uneven on purpose: blanks around a cookie are not part of its name or value.
    // Only the first "=" separates the two, which is why "last=x=y" gives "x=y".
    const std::string_view header = "quillet_lang=pl; __Host-quillet_session=abc ;other=1;  last=x=y";
    EXPECT_EQ(CookieOf(header, "quillet_lang"), "pl");
    EXPECT_EQ(CookieOf(header, "__Host-quillet_session"), "abc");
    EXPECT_EQ(CookieOf(header, "last"), "x=y");
    EXPECT_EQ(CookieOf(header, "session"), "");  // no prefix match
    EXPECT_EQ(CookieOf("", "a"), "");
}

TEST(PortalFields, QueryStringsEscapeForTheUrlAndTheAttribute) {
    // Two layers of escaping meet here. Names and values are percent-encoded for the URL, so the
    // "&" inside a value is %26, while the "&" between fields is written &amp; because the result
    // goes into an HTML attribute. Fields with an empty value are left out.
    EXPECT_EQ(QueryString({{"id", "A B&C"}, {"empty", ""}, {"lang", "pl"}}), "?id=A%20B%26C&amp;lang=pl");
    EXPECT_EQ(QueryString({{"q", "\"><script>"}}), "?q=%22%3E%3Cscript%3E");
    EXPECT_EQ(QueryString({}), "");
}

TEST(PortalLanguage, LinkThenCookieThenBrowserThenEnglish) {
    const struct {
        std::string_view link, cookie, accept;
        Language expected;
    } cases[] = {
        {"", "", "", Language::English},
        {"pl", "de", "de", Language::Polish},
        {"xx", "de", "pl", Language::German},            // an unknown link is no choice
        {"", "", "pl-PL,pl;q=0.9,en;q=0.8", Language::Polish},
        {"", "", "fr-FR,de;q=0.5,pl;q=0.7", Language::Polish},  // highest q the portal speaks
        {"", "", "fr, es", Language::English},
        {"", "", "de;q=0", Language::English},            // q=0: not wanted
        {"", "", "DE-AT", Language::German},
        {"", "", "en;q=nonsense, pl;q=0.1", Language::Polish},
    };
    // In "fr-FR,de;q=0.5,pl;q=0.7" French ranks first but is not spoken, and Polish at 0.7 beats
    // German at 0.5. An entry whose q cannot be read does not win even over a q of 0.1.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseLanguage(c.link, c.cookie, c.accept), c.expected) << c.link << "|" << c.cookie << "|" << c.accept;
}

TEST(PortalSignInLimits, FailuresPerLoginAndPerAddressWithinTheWindow) {
    using namespace std::chrono_literals;
    // The test passes each time in itself, so the window of 60 seconds can run out without any
    // waiting.
    SignInLimits limits({.perLogin = 3, .perAddress = 5, .window = 60s, .maxKeys = 100});
    const auto t0 = SignInLimits::Clock::time_point{} + 1000s;
    for (int n = 0; n < 3; ++n) {
        // Asking is not counted, only Failed is: with both counted, the third round would already
        // be refused.
        EXPECT_TRUE(limits.Allowed("ana", "10.0.0.1", t0));
        limits.Failed("ana", "10.0.0.1", t0);
    }
    EXPECT_FALSE(limits.Allowed("ana", "10.0.0.1", t0));
    EXPECT_FALSE(limits.Allowed("ana", "10.0.0.2", t0));  // the login, from anywhere
    EXPECT_TRUE(limits.Allowed("bob", "10.0.0.1", t0));   // 3 of the address's 5
    // These two failures bring the address from 3 to its limit of 5, while bob and carl stand at
    // one each. The next refusal can therefore come only from the address.
    limits.Failed("bob", "10.0.0.1", t0);
    limits.Failed("carl", "10.0.0.1", t0);
    EXPECT_FALSE(limits.Allowed("dora", "10.0.0.1", t0));  // the address is full
    EXPECT_TRUE(limits.Allowed("dora", "10.0.0.9", t0));
    // The window passes.
    EXPECT_TRUE(limits.Allowed("ana", "10.0.0.1", t0 + 61s));
    // A success clears the login, not the address.
    limits.Failed("eve", "10.0.0.3", t0);
    limits.Failed("eve", "10.0.0.3", t0);
    limits.Succeeded("eve");
    limits.Failed("eve", "10.0.0.3", t0);
    EXPECT_TRUE(limits.Allowed("eve", "10.0.0.4", t0));
}

TEST(PortalSignInLimits, MadeUpNamesDoNotGrowTheTablesWithoutBound) {
    using namespace std::chrono_literals;
    // The address limit is far out of reach and the window is an hour, so neither can explain a
    // change of answer below; only maxKeys can.
    SignInLimits limits({.perLogin = 2, .perAddress = 1000000, .window = 3600s, .maxKeys = 10});
    const auto t0 = SignInLimits::Clock::time_point{} + 1000s;
    limits.Failed("target", "a", t0);
    limits.Failed("target", "a", t0 + 1s);
    EXPECT_FALSE(limits.Allowed("target", "b", t0 + 1s));
    // Ten more names push the oldest out; each new one stays limited by its own count.
    for (int n = 0; n < 10; ++n) limits.Failed("name" + std::to_string(n), "a", t0 + 2s + std::chrono::seconds(n));
    // With "target" there are eleven names for ten places, and its last failure at t0 + 1s is
    // older than the first of the others at t0 + 2s. It loses its count and is allowed again well
    // inside the window.
    EXPECT_TRUE(limits.Allowed("target", "b", t0 + 20s));
}

TEST(PortalSessions, TokensAreRandomHexAndComparedWhole) {
    std::set<std::string> seen;
    for (int n = 0; n < 100; ++n) {
        const std::string token = RandomToken();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    // A set drops duplicates, so 100 entries mean that no two tokens were equal.
    EXPECT_EQ(seen.size(), 100u);
    const std::string a = RandomToken();
    EXPECT_TRUE(SameToken(a, a));
    EXPECT_FALSE(SameToken(a, a.substr(0, 63)));
    // Only the last digit differs, and the choice between "1" and "0" makes sure that it does
    // whatever the random token ends in.
    EXPECT_FALSE(SameToken(a.substr(0, 63) + (a.back() == '0' ? "1" : "0"), a));
    // Two empty tokens do not match. A missing cookie or field reads as "", so equality here would
    // let a request without either pass as a matching pair.
    EXPECT_FALSE(SameToken("", ""));
}

TEST(PortalSessions, EndAfterIdleTimeAfterTheirLifeAndAtTheLimit) {
    using namespace std::chrono_literals;
    SessionStore store({.idle = 60s, .life = 300s, .maxSessions = 2});
    const Clock::time_point t0 = Clock::now();
    auto a = store.Add(nullptr, {.login = "a"}, t0);
    auto b = store.Add(nullptr, {.login = "b"}, t0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->csrf, a->id);
    // A full store answers with a null session and does not push out an existing one.
    EXPECT_FALSE(store.Add(nullptr, {.login = "c"}, t0));  // full
    EXPECT_EQ(store.Find(a->id, t0 + 50s), a);              // used: idle time starts again
    // This is 100 seconds after the session began but only 50 after its last use, within the idle
    // limit of 60. Session b, never looked up, has been idle for the whole 100.
    EXPECT_EQ(store.Find(a->id, t0 + 100s), a);
    EXPECT_EQ(store.Find(b->id, t0 + 100s), nullptr);       // idle too long
    EXPECT_TRUE(store.Add(nullptr, {.login = "c"}, t0 + 100s));  // b's place
    // The lookups at 150, 200 and 250 seconds keep the session from going idle. At 301 it was last
    // used 51 seconds ago, so only the life of 300 seconds can have ended it.
    for (auto t = t0 + 150s; t < t0 + 300s; t += 50s) EXPECT_EQ(store.Find(a->id, t), a);
    EXPECT_EQ(store.Find(a->id, t0 + 301s), nullptr);       // its life is over, however busy
    EXPECT_EQ(store.Find("", t0), nullptr);
    EXPECT_EQ(store.Find(std::string(64, '0'), t0), nullptr);
}

TEST(PortalChart, TicksAreWholeNiceSteps) {
    const struct {
        std::int64_t highest;
        std::int64_t step;
    } cases[] = {{0, 1}, {1, 1}, {4, 1}, {5, 2}, {9, 2}, {10, 5}, {24, 5}, {25, 10}, {99, 20}, {1000, 500},
                 {1234567, 500000}};
    // The cases fit the smallest step of 1, 2 or 5 times a power of ten that goes into the highest
    // value fewer than five times. For 24 a step of 5 gives 4.8 and is kept; for 25 it gives
    // exactly 5, so the step becomes 10.
    for (const auto& c : cases) EXPECT_EQ(TickStep(c.highest), c.step) << c.highest;
}

TEST(PortalChart, LabelsAndSeriesAreEscapedAndBarsStack) {
    BarChart chart{"Tests <per> month", {"Active", "Passive & co"}, {{"<b>x</b>", {3, 2}}, {"y", {0, 1}}}};
    const std::string svg = DrawBarChart(chart, 400, 200);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("Tests &lt;per&gt; month"), std::string::npos);
    EXPECT_NE(svg.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    // Searches the whole drawing, so a label escaped in one place but written raw in another would
    // still be caught.
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_NE(svg.find("Passive &amp; co"), std::string::npos);
    // Three parts drawn (a zero part is not), each bar's title its counts.
    std::size_t rects = 0;
    // Stepping at past each match is needed, since find would otherwise return the same rectangle
    // forever.
    for (std::size_t at = 0; (at = svg.find("<rect", at)) != std::string::npos; ++at) ++rects;
    EXPECT_EQ(rects, 3u + 2u);  // the parts and the legend's two
    EXPECT_NE(svg.find("&lt;b&gt;x&lt;/b&gt;: Active 3, Passive &amp; co 2"), std::string::npos);
}

// Without a session nothing but the sign-in answers, and the central
// archive is never asked (the target here cannot be reached).
TEST(PortalRoutes, WithoutASessionEveryPageGoesToTheSignIn) {
    // Neither the server nor the folder of texts exists, yet the sign-in page must still answer
    // 200.
    Portal portal({.central = "host=/nonexistent"}, PortalTexts::Load("/nonexistent"));
    const struct {
        std::string method, path;
        Fields query;
        int status;
        std::string_view location;
    } cases[] = {
        {"GET", "/", {}, 303, "/sign-in"},
        {"GET", "/instruments", {}, 303, "/sign-in"},
        {"GET", "/instrument", {{"id", "DEMO0001"}}, 303, "/sign-in"},
        {"GET", "/test", {{"id", "1"}}, 303, "/sign-in"},
        {"GET", "/access-log", {}, 303, "/sign-in"},
        {"HEAD", "/tests", {}, 303, "/sign-in"},
        {"GET", "/nothing-here", {}, 404, ""},
        {"GET", "/static/../etc/passwd", {}, 404, ""},
        {"POST", "/sign-out", {}, 403, ""},
        {"POST", "/instruments", {}, 403, ""},
        {"GET", "/tests", {{"search", std::string("a\0b", 3)}}, 400, ""},
        {"GET", "/sign-in", {}, 200, ""},
        {"PUT", "/sign-in", {}, 405, ""},
    };
    // The order of checks shows in the statuses: an unknown path is 404 and a NUL in the query 400
    // even without a session, where "/tests" would otherwise redirect. A POST without a session
    // gets 403 and no redirect. An empty location means that no Location is expected.
    for (const auto& c : cases) {
        Request r{.method = c.method, .target = c.path, .path = c.path, .query = c.query};
        const Response answer = portal.Handle(r);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(FieldOf(answer.headers, "Location"), c.location) << c.path;
    }
}

TEST(PortalRoutes, TheSignInFormCarriesItsOwnTokenInACookie) {
    Portal portal({.central = "host=/nonexistent"}, PortalTexts::Load("/nonexistent"));
    Request get{.method = "GET", .target = "/sign-in", .path = "/sign-in"};
    const Response form = portal.Handle(get);
    const std::string_view cookie = FieldOf(form.headers, "Set-Cookie");
    ASSERT_EQ(cookie.rfind("__Host-quillet_sign_in=", 0), 0u);
    // Browsers accept a cookie with the __Host- prefix only if it is Secure and has Path=/, so
    // dropping either flag would break signing in.
    for (const std::string_view flag : {"Secure", "HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(cookie.find(flag), std::string_view::npos) << flag;
    // The name and its "=" take 23 characters, and the token is the 64 hex digits after them. A
    // renamed cookie needs a new offset here.
    const std::string token(cookie.substr(23, 64));
    EXPECT_NE(form.body.find("value=\"" + token + "\""), std::string::npos);
    // Without the cookie the same token is refused, and no password is tried.
    Request post{.method = "POST", .target = "/sign-in", .path = "/sign-in",
                 .form = {{"token", token}, {"login", "ana"}, {"password", "secret"}}};
    EXPECT_EQ(portal.Handle(post).status, 403);
    // Handle changes the request it is given: the password is wiped from the form even when the
    // request is refused before any sign-in.
    EXPECT_EQ(FieldOf(post.form, "password").find("secret"), std::string_view::npos);  // wiped
    // With it, the password is tried: the server is not there, so 503.
    Request tried{.method = "POST", .target = "/sign-in", .path = "/sign-in",
                  .form = {{"token", token}, {"login", "ana"}, {"password", "secret"}},
                  .cookies = "__Host-quillet_sign_in=" + token};
    // The 503 also proves that the token was accepted, since a mismatch would have stopped at 403
    // as above.
    EXPECT_EQ(portal.Handle(tried).status, 503);
}

TEST(PortalOptions, CommandLineAndItsRefusals) {
    PortalOptions o;
    std::string error;
    // Values may follow an option as the next argument or after "=". /dev/null serves as an empty
    // settings file, so nothing but the command line sets these values.
    ASSERT_TRUE(ParseOptions({"--central", "quillet", "--listen", "0.0.0.0:8443", "--cert", "c.pem", "--key=k.pem",
                              "--settings", "/dev/null", "--workers", "4"},
                             o, error))
        << error;
    EXPECT_EQ(o.address, "0.0.0.0");
    EXPECT_EQ(o.port, 8443);
    EXPECT_EQ(o.key, "k.pem");
    EXPECT_EQ(o.server.workers, 4);
    const struct {
        std::vector<std::string> args;
        std::string_view says;
    } refused[] = {
        {{"--listen", "8443", "--central", "q", "--cert", "c", "--key", "k", "--settings", "/dev/null"}, "ADDRESS:PORT"},
        {{"--listen", "h:99999", "--central", "q", "--cert", "c", "--key", "k", "--settings", "/dev/null"}, "ADDRESS:PORT"},
        {{"--central", "q", "--settings", "/dev/null"}, "certificate"},
        {{"--cert", "c", "--key", "k", "--settings", "/dev/null"}, "central"},
        {{"--central"}, "needs a value"},
        {{"--bogus", "1", "--settings", "/dev/null"}, "unknown option"},
        {{"--workers", "0", "--central", "q", "--cert", "c", "--key", "k", "--settings", "/dev/null"}, "--workers"},
        {{"--settings", "/nonexistent/portal.ini"}, "cannot be read"},
    };
    // The cases about the address, the certificate, the central archive and the workers supply the
    // other required options, so the message names the one thing that is wrong. 99999 is refused
    // because a port ends at 65535.
    for (const auto& c : refused) {
        PortalOptions bad;
        std::string why;
        EXPECT_FALSE(ParseOptions(c.args, bad, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    std::string address;
    unsigned short port = 0;
    // An IPv6 address has colons of its own, so it stands in brackets; they are removed from the
    // address, and the port is what follows the colon after them.
    EXPECT_TRUE(ParseListen("[::1]:443", address, port));
    EXPECT_EQ(address, "::1");
    EXPECT_EQ(port, 443);
}

}  // namespace
}  // namespace quillet::portal
