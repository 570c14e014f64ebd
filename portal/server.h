// server.h - HTTPS for the portal: Boost.Beast over Asio with OpenSSL,
// TLS 1.2 at least, the certificate and key a force gives it.
//
// What it takes from a client, and no more: a request's header block of
// `headerBytes` at most (a request with 10,000 headers is answered 431 and
// the connection closed), a body of `bodyBytes` at most (413, closed, the
// rest never read), a whole request within `requestTime` from its first
// byte (a client that sends a byte a second is cut off), the TLS handshake
// within `handshakeTime`, and `idleTime` between the requests of a kept-alive
// connection; at most `maxConnections` at once (more are closed as they
// come). A request it cannot parse is answered 400 and closed.
//
// Each request is answered on a pool of `workers` threads (a page may wait
// on the archive), never on the threads that carry the connections, so a
// slow page holds up no other connection's reading or writing.
//
// Every answer carries the portal's security headers: the
// Content-Security-Policy (default-src 'none'; script-src 'self';
// style-src 'self'; img-src 'self' data:; form-action 'self';
// frame-ancestors 'none'; base-uri 'none'), Strict-Transport-Security,
// X-Content-Type-Options nosniff, Referrer-Policy no-referrer,
// X-Frame-Options DENY, Cross-Origin-Opener-Policy same-origin, and
// Cache-Control no-store for every page (a page may hold what a login may
// read; the style sheet alone is cached).
#pragma once

#include "portal/http_message.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillet::portal {

struct ServerLimits {
    std::size_t headerBytes = 16 * 1024;
    std::size_t bodyBytes = 64 * 1024;
    std::chrono::milliseconds requestTime{10'000};
    std::chrono::milliseconds handshakeTime{10'000};
    std::chrono::milliseconds idleTime{30'000};
    std::size_t maxConnections = 1000;
    int ioThreads = 2;
    int workers = 16;
};

using Handler = std::function<Response(Request&)>;

class HttpsServer {
public:
    // Listens on `address`:`port` (0: a free port; Port() tells which) with
    // the PEM certificate chain `cert` and key `key`. Null with the reason in
    // `error` when the address cannot be bound or the files cannot be read or
    // do not belong together.
    static std::unique_ptr<HttpsServer> Start(const std::string& address, unsigned short port,
                                              const std::filesystem::path& cert, const std::filesystem::path& key,
                                              Handler handler, ServerLimits limits, std::string& error);
    ~HttpsServer();  // stops and joins every thread
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    unsigned short Port() const;
    // Stops accepting and closes every connection; returns at once. The
    // destructor waits for the threads.
    void Stop();
    // Blocks until Stop is called (from another thread or a signal handler
    // thread).
    void Wait();

    struct Impl;

private:
    explicit HttpsServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The headers every answer carries (see the top of this file), as (name, value).
const Fields& SecurityHeaders();

}  // namespace quillet::portal
