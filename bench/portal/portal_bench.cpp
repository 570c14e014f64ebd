// The discovery portal under load: 100 signed-in sessions at once on
// 127.0.0.1, each asking a bounded number of pages, over a central archive
// of ten million records. Runs under tests/central/with_server.sh (a
// server of its own); prints p50 and p99 per page beside a yardstick of
// the same run (the portal's style sheet: TLS and HTTP with no archive
// behind them). Not a test: it fails only when a page does not answer 200.
//
//   portal_bench [RECORDS] [SESSIONS] [REQUESTS]   (10,000,000, 100, 40)
//
// The records are generated on the server (bench/central/generated_records.h:
// 200 instruments, 2021-2025), each with the provenance of one desk's file
// (station "bench", local id = central id) and a checkpoint of that file
// every 10,000 records; a calibration a year for half of the instruments.
// The server takes max_connections = 400 (each session holds one). Each
// session signs in as analyst_1 through the form, then asks in turn for an
// instrument's page, one instrument's tests of a month, a test's page (its
// provenance and the newest checkpoint of its file) and the month at a
// glance, with an instrument, month and test drawn at random. One session
// runs alone first: each page's own time, beside which the load's figures
// read.
#include "bench/central/generated_records.h"
#include "central/central.h"
#include "central/pq.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;
namespace pq = quillet::central::pq;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "portal_bench: %s\n", why.c_str());
    return 1;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The file's provenance and checkpoints, as one desk's push would leave them.
constexpr const char* kProvenanceBefore[] = {
    // The file bound to its station, as its first push binds it.
    R"sql(INSERT INTO quillet.archive (archive_id, station_id)
SELECT decode('0123456789abcdef0123456789abcdef', 'hex'), s.id FROM quillet.station s WHERE s.name = 'bench')sql",
    "ALTER TABLE quillet.provenance DISABLE TRIGGER USER",
};
// Records $1 to $2's provenance.
constexpr const char* kProvenanceBatch =
    R"sql(INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)
SELECT r.id, s.id, decode('0123456789abcdef0123456789abcdef', 'hex'), r.id, r.archived_at, 1 + r.id / 10000,
       sha256(int8send(r.id))
FROM quillet.record r, quillet.station s WHERE s.name = 'bench' AND r.id BETWEEN $1::bigint AND $2::bigint)sql";
// A checkpoint every 10,000 records up to $1.
constexpr const char* kProvenanceAfter[] = {
    "ALTER TABLE quillet.provenance ENABLE TRIGGER USER",
    "ALTER TABLE quillet.checkpoint DISABLE TRIGGER USER",
    R"sql(INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain)
SELECT s.id, decode('0123456789abcdef0123456789abcdef', 'hex'), k, sha256(int8send(k))
FROM quillet.station s, generate_series(10000, $1::bigint, 10000) k WHERE s.name = 'bench')sql",
    "ALTER TABLE quillet.checkpoint ENABLE TRIGGER USER",
};

std::string PasswordOf(const std::string& login) {
    const char* file = std::getenv("PGPASSFILE");
    std::ifstream in(file ? file : "");
    for (std::string line; std::getline(in, line);) {
        const std::size_t last = line.rfind(':');
        const std::size_t before = line.rfind(':', last - 1);
        if (last != std::string::npos && before != std::string::npos && line.substr(before + 1, last - before - 1) == login)
            return line.substr(last + 1);
    }
    return {};
}

struct Sample {
    std::string page;
    double ms;
};

// One browser's connection: TLS to the portal, kept alive, its cookies.
class Client {
public:
    Client(asio::io_context& io, ssl::context& tls, unsigned short port) : m_stream(io, tls), m_port(port) {}

    bool Connect() {
        beast::error_code e;
        beast::get_lowest_layer(m_stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_port), e);
        if (!e) m_stream.handshake(ssl::stream_base::client, e);
        return !e;
    }

    // Sends one request; the status, or 0 when the connection failed.
    int Ask(http::verb method, const std::string& target, const std::string& form, std::string& body) {
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.keep_alive(true);
        if (!m_cookies.empty()) request.set(http::field::cookie, m_cookies);
        if (!form.empty()) {
            request.set(http::field::content_type, "application/x-www-form-urlencoded");
            request.body() = form;
            request.prepare_payload();
        }
        beast::error_code e;
        http::write(m_stream, request, e);
        if (e) return 0;
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(m_stream, buffer, parser, e);
        if (e) return 0;
        auto& response = parser.get();
        for (auto it = response.find(http::field::set_cookie); it != response.end() && it->name() == http::field::set_cookie; ++it) {
            const std::string value(it->value());
            const std::string pair = value.substr(0, value.find(';'));
            if (m_cookies.find(pair.substr(0, pair.find('='))) == std::string::npos)
                m_cookies += (m_cookies.empty() ? "" : "; ") + pair;
        }
        body = std::move(response.body());
        return static_cast<int>(response.result_int());
    }

private:
    beast::ssl_stream<beast::tcp_stream> m_stream;
    unsigned short m_port;
    std::string m_cookies;
};

std::string Percentile(std::vector<double> v, double p) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v[at]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long total = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 100;
    const int requests = argc > 3 ? std::atoi(argv[3]) : 40;
    const char* server = std::getenv("QUILLET_TEST_PG");
    const char* work = std::getenv("QUILLET_TEST_PG_WORK");
    const char* ctl = std::getenv("QUILLET_TEST_PG_CTL");
    const char* grants = std::getenv("QUILLET_TEST_GRANTS");
    if (!server || !work || !ctl || !grants) return Fail("run me through tests/central/with_server.sh");
    const std::string owner = std::string(server) + " user=quillet_owner";
    const std::string port = std::regex_replace(std::string(server), std::regex(".*port=([0-9]+).*"), "$1");

    // Room for every session's connection.
    {
        pq::Connection admin("host=" + std::string(work) + " port=" + port + " dbname=postgres user=quillet_admin", {});
        if (!admin.Ok()) return Fail(admin.Error());
        if (pq::Result r = admin.Exec("ALTER SYSTEM SET max_connections = 400"); !r.Ok()) return Fail(r.Error());
        // The test server commits without waiting for its log and stops
        // with -m immediate: what with_server.sh set a moment ago (the
        // logins' passwords) is written out first, or the restart loses it.
        if (pq::Result r = admin.Exec("CHECKPOINT"); !r.Ok()) return Fail(r.Error());
    }
    if (std::system((std::string(ctl) + " stop && " + ctl + " start").c_str()) != 0) return Fail("restarting the server");

    {
        pq::Connection c(owner, {});
        if (!c.Ok()) return Fail(c.Error());
        c.Exec("DROP SCHEMA IF EXISTS quillet CASCADE");
        central::CentralStatus status;
        auto central = central::CentralArchive::Connect(owner, status);
        if (!central) return Fail(status.message);
        int from = 0;
        if (status = central->Migrate(from); !status.Ok()) return Fail(status.message);
        std::ifstream file(grants);
        std::stringstream text;
        text << file.rdbuf();
        if (pq::Result r = c.Exec(text.str()); !r.Ok()) return Fail("grants.sql: " + r.Error());
        pq::Result r = c.Exec("INSERT INTO quillet.instrument (identifier) SELECT 'AL' || lpad(k::text, 6, '0')"
                              " FROM generate_series(1, 200) k");
        if (!r.Ok()) return Fail(r.Error());
        std::printf("generating %lld records with their provenance on the server ...\n", total);
        const auto began = Clock::now();
        const long long step = 1000000;
        for (long long at = 1; at <= total; at += step) {
            r = c.Exec(bench::kGenerateRecords, {std::to_string(at), std::to_string(std::min(total, at + step - 1))});
            if (!r.Ok()) return Fail(r.Error());
        }
        // The day rows a desk's push would add, counted once.
        if (r = c.Exec(bench::kGeneratedDayRows); !r.Ok()) return Fail(r.Error());
        for (const char* statement : bench::kGeneratedLedger)
            if (r = c.Exec(statement); !r.Ok()) return Fail(r.Error());
        for (const char* statement : kProvenanceBefore)
            if (r = c.Exec(statement); !r.Ok()) return Fail(r.Error());
        for (long long at = 1; at <= total; at += step) {
            r = c.Exec(kProvenanceBatch, {std::to_string(at), std::to_string(std::min(total, at + step - 1))});
            if (!r.Ok()) return Fail(r.Error());
        }
        for (const char* statement : kProvenanceAfter) {
            const bool counted = std::string_view(statement).find("$1") != std::string_view::npos;
            r = counted ? c.Exec(statement, {std::to_string(total)}) : c.Exec(statement);
            if (!r.Ok()) return Fail(r.Error());
        }
        for (const char* table : {"quillet.record", "quillet.day_tally", "quillet.provenance", "quillet.checkpoint"})
            if (r = c.Exec(std::string("VACUUM ANALYZE ") + table); !r.Ok()) return Fail(r.Error());
        std::printf("generated and vacuumed in %.0f s\n", Seconds(Clock::now() - began));
    }

    // The portal, with a throwaway certificate.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("portal-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                     "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null")
                        .c_str()) != 0)
        return Fail("openssl could not make a certificate");
    const std::filesystem::path portalProgram = std::filesystem::path(argv[0]).parent_path() / "quillet-portal";
    int out[2];
    if (pipe(out) != 0) return Fail("pipe");
    const pid_t portal = fork();
    if (portal == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string target(server);
        execl(portalProgram.c_str(), "quillet-portal", "--central", target.c_str(), "--listen", "127.0.0.1:0",
              "--cert", cert.c_str(), "--key", key.c_str(), "--settings", "/dev/null", "--workers", "32",
              "--max-sessions", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    for (char ch; read(out[0], &ch, 1) == 1 && ch != '\n';) line += ch;
    std::smatch found;
    if (!std::regex_search(line, found, std::regex(":([0-9]+)/"))) return Fail("the portal did not start: " + line);
    const auto portalPort = static_cast<unsigned short>(std::stoi(found[1]));
    std::printf("portal on port %u; %d sessions, %d requests each\n", portalPort, sessions, requests);

    const std::string login = "analyst_1", password = PasswordOf(login);
    std::mutex mutex;
    std::vector<Sample> samples;
    std::atomic<int> failures{0};
    const long long perInstrument = total / 200;
    auto session = [&](int n) {
        asio::io_context io;
        ssl::context tls(ssl::context::tls_client);
        tls.load_verify_file(cert);
        tls.set_verify_mode(ssl::verify_peer);
        Client client(io, tls, portalPort);
        if (!client.Connect()) return void(++failures);
        std::string body;
        client.Ask(http::verb::get, "/sign-in", "", body);
        std::smatch token;
        if (!std::regex_search(body, token, std::regex("name=\"token\" value=\"([0-9a-f]+)\""))) return void(++failures);
        if (client.Ask(http::verb::post, "/sign-in", "token=" + token[1].str() + "&login=" + login + "&password=" + password,
                       body) != 303)
            return void(++failures);
        std::mt19937_64 random(static_cast<unsigned>(n) * 7919u + 1u);
        std::vector<Sample> mine;
        for (int k = 0; k < requests; ++k) {
            const int instrument = 1 + static_cast<int>(random() % 200);
            const int year = 2021 + static_cast<int>(random() % 5), month = 1 + static_cast<int>(random() % 12);
            char id[16], day[16];
            std::snprintf(id, sizeof id, "AL%06d", instrument);
            std::snprintf(day, sizeof day, "%04d-%02d", year, month);
            const long long test = 1 + static_cast<long long>(random() % static_cast<unsigned long long>(total));
            std::string page, target;
            switch (k % 5) {
                case 0: page = "instrument"; target = std::string("/instrument?id=") + id; break;
                case 1: page = "month's tests";
                        target = std::string("/tests?instrument=") + id + "&from=" + day + "-01&to=" + day + "-28"; break;
                case 2: page = "test with its proof"; target = "/test?id=" + std::to_string(test); break;
                case 3: page = "month at a glance"; target = std::string("/glance?month=") + day; break;
                default: page = "yardstick: style sheet"; target = "/static/portal.css"; break;
            }
            const auto began = Clock::now();
            const int status = client.Ask(http::verb::get, target, "", body);
            const double ms = Seconds(Clock::now() - began) * 1000;
            if (status != 200) {
                ++failures;
                std::fprintf(stderr, "portal_bench: %s answered %d\n", target.c_str(), status);
            }
            mine.push_back({page, ms});
        }
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), mine.begin(), mine.end());
    };
    (void)perInstrument;
    // One session alone first (each page's own time, the yardstick of the
    // load), then all of them at once.
    for (const int at : {1, sessions}) {
    samples.clear();
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < at; ++n) threads.emplace_back(session, n);
    for (auto& t : threads) t.join();
    const double seconds = Seconds(Clock::now() - began);

    std::map<std::string, std::vector<double>> byPage;
    for (const Sample& s : samples) byPage[s.page].push_back(s.ms);
    std::printf("%zu requests in %.1f s (%d session%s at once, %lld records)\n", samples.size(), seconds, at,
                at == 1 ? "" : "s", total);
    std::printf("%-26s %8s %8s %8s %8s\n", "page", "count", "p50 ms", "p99 ms", "goal");
    for (const auto& [page, ms] : byPage) {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const bool yardstick = page.rfind("yardstick", 0) == 0;
        const double p99 = sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size())))];
        std::printf("%-26s %8zu %8s %8s %8s\n", page.c_str(), ms.size(), Percentile(ms, 0.5).c_str(),
                    Percentile(ms, 0.99).c_str(), yardstick ? "" : p99 < 300 ? "met" : "missed");
    }
    }
    kill(portal, SIGTERM);
    waitpid(portal, nullptr, 0);
    std::filesystem::remove_all(dir);

    if (failures) return Fail(std::to_string(failures.load()) + " requests or sign-ins failed");
    return 0;
}
