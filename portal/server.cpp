// HTTPS over Beast (server.h).
#include "portal/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The list is built once, on the first call, which C++ keeps safe when several threads arrive
// together; after that each call returns a reference to the same list, valid until the program
// ends. The max-age is one year: 365 days × 86,400 s = 31,536,000 s.
const Fields& SecurityHeaders() {
    static const Fields headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
         "frame-ancestors 'none'; base-uri 'none'"},
        {"Strict-Transport-Security", "max-age=31536000"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    };
    return headers;
}

// In this order so that what a connection touches as it is destroyed (the
// count, the flags) outlives the loop whose pending work destroys it last.
struct HttpsServer::Impl {
    // Counts Connection objects, raised in their constructor and lowered in their destructor, so a
    // connection still counts while a pending read, a page on a worker or the closing of TLS holds
    // it.
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> stopped{false};
    std::mutex waitMutex;
    std::condition_variable waitDone;
    // Start writes the limits and the handler before a connection can be accepted, and they are
    // only read afterwards, so neither needs a lock. Several workers may call the handler at the
    // same time, which it must be able to bear.
    ServerLimits limits;
    Handler handler;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    asio::thread_pool workers;
    std::vector<std::thread> threads;

    explicit Impl(int workerCount) : workers(static_cast<std::size_t>(std::max(1, workerCount))) {}
    void Accept();
};

namespace {

// One client connection: the handshake, then requests one after another.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Nothing owns a connection but its own pending work: each asynchronous step captures a
    // shared_ptr to it, and it is destroyed when the last handler lets go. It must therefore be
    // made with make_shared, or shared_from_this in Start would fail.
    Connection(HttpsServer::Impl& server, tcp::socket socket)
        : m_server(server), m_stream(std::move(socket), server.tls) {
        ++m_server.connections;
    }
    ~Connection() { --m_server.connections; }

    void Start() {
        beast::error_code ec;
        // An answer goes out as several TLS records: without this, its last
        // segment waits for the client's delayed acknowledgement of the one
        // before (some 40 ms a page on Linux).
        beast::get_lowest_layer(m_stream).socket().set_option(tcp::no_delay(true), ec);
        // The call sets ec afresh, so a failed set_option above does not matter here. If the
        // peer's address cannot be had, m_client stays empty and the handshake goes ahead all the
        // same.
        const auto endpoint = beast::get_lowest_layer(m_stream).socket().remote_endpoint(ec);
        if (!ec) m_client = endpoint.address().to_string();
        beast::get_lowest_layer(m_stream).expires_after(m_server.limits.handshakeTime);
        m_stream.async_handshake(ssl::stream_base::server,
                                 [self = shared_from_this()](beast::error_code e) {
                                     // After a failed handshake no further step is started, so the
                                     // last reference goes and the socket closes with the object,
                                     // without an answer.
                                     if (!e) self->Read(self->m_server.limits.handshakeTime);
                                 });
    }

private:
    // Waits up to `first` for a request to begin, then requestTime for the
    // whole of it.
    void Read(std::chrono::milliseconds first) {
        // A parser takes a single message, so each request on a kept-alive connection gets a new
        // one. The limits belong to the parser and must be set again before anything is read into
        // it.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.headerBytes));
        m_parser->body_limit(m_server.limits.bodyBytes);
        m_buffer.clear();
        beast::get_lowest_layer(m_stream).expires_after(std::min(first, m_server.limits.requestTime));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](beast::error_code e, std::size_t) { self->OnHeader(e); });
    }

    void OnHeader(beast::error_code e) {
        if (e) return Refuse(e);
        // The whole request within requestTime of its headers' arrival.
        beast::get_lowest_layer(m_stream).expires_after(m_server.limits.requestTime);
        // Goes on with the same parser and buffer, since the buffer may already hold the start of
        // the body, read along with the headers.
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code e2, std::size_t) { self->OnRequest(e2); });
    }

    // A request that could not be read: answered when it was too big or
    // malformed, else (time-out, the client left) the connection just closes.
    void Refuse(beast::error_code e) {
        // 0 means no answer. The two size limits are errors of the HTTP category too, so they are
        // tested first, or they would become 400. end_of_stream is a client leaving between
        // requests, partial_message one leaving in the middle of one; time-outs and TLS errors
        // belong to other categories and keep the 0.
        int status = 0;
        if (e == http::error::header_limit) status = 431;
        else if (e == http::error::body_limit) status = 413;
        else if (e.category() == beast::error_code(http::error::bad_method).category() && e != http::error::end_of_stream &&
                 e != http::error::partial_message)
            status = 400;
        if (status == 0) return Close();
        Response r = HtmlResponse(status, "<!DOCTYPE html><title>" + std::to_string(status) + "</title>");
        // Must be set before Write, whose completion looks at it to choose Linger instead of
        // Close.
        m_linger = true;
        Write(std::move(r), false);
    }

    // After refusing a request whose body is still coming: stop sending,
    // then read and drop what comes for a while (at most kLingerBytes, or
    // until the time-out), so that the close does not reset the connection
    // under the answer before the client has read it.
    static constexpr std::size_t kLingerBytes = 1 << 20;
    void Linger() {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        // Closes only the sending side: the client sees where the answer ends while its own bytes
        // can still be received. A later round repeats this, and its error is ignored.
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
        m_drain.resize(64 * 1024);
        // Reads from the TCP layer under TLS, because bytes that are thrown away need no
        // decrypting.
        beast::get_lowest_layer(m_stream).async_read_some(
            asio::buffer(m_drain), [self = shared_from_this()](beast::error_code e, std::size_t n) {
                // A read brings 64 KiB at most, so the limit of 1 MiB is reached after 16 full
                // reads or more smaller ones. The time-out and the client's own close both arrive
                // as an error and end the loop.
                self->m_drained += n;
                if (e || self->m_drained >= kLingerBytes) {
                    beast::error_code ignored2;
                    beast::get_lowest_layer(self->m_stream).socket().close(ignored2);
                    return;
                }
                self->Linger();
            });
    }

    void OnRequest(beast::error_code e) {
        if (e) return Refuse(e);
        // No deadline runs while the page is being made; Write sets the next one.
        beast::get_lowest_layer(m_stream).expires_never();
        http::request<http::string_body> message = m_parser->release();
        const bool keepAlive = message.keep_alive();
        auto request = std::make_shared<Request>();
        // The result is only acted on further down, so that a request answered 400 has its body
        // wiped as well.
        const bool readable = ToRequest(message, *request);
        // The body may hold a password: wiped once read into the request.
        OPENSSL_cleanse(message.body().data(), message.body().size());
        m_buffer.clear();
        if (!readable) return Write(HtmlResponse(400, "<!DOCTYPE html><title>400</title>"), false);
        const bool head = message.method() == http::verb::head;
        // The page on a worker; the answer written back on this connection's strand.
        asio::post(m_server.workers, [self = shared_from_this(), request, keepAlive, head] {
            Response r = self->m_server.handler(*request);
            // The handler must not leave anything behind that refers to the form's values: they
            // are overwritten as soon as it has returned.
            for (auto& field : request->form) OPENSSL_cleanse(field.second.data(), field.second.size());
            if (head) r.body.clear();
            asio::dispatch(self->m_stream.get_executor(), [self, r = std::move(r), keepAlive]() mutable {
                self->Write(std::move(r), keepAlive);
            });
        });
    }

    bool ToRequest(const http::request<http::string_body>& message, Request& out) {
        out.method = std::string(message.method_string().data(), message.method_string().size());
        out.target = std::string(message.target().data(), message.target().size());
        out.client = m_client;
        // A copy that ends in a NUL: Debian's libboost_url 1.81 reads up to one
        // (see ParseFields), and the parsed parts refer to this copy.
        const std::string target = out.target;
        // Takes only a path with an optional query, such as "/tests?page=2"; a full URL as the
        // target fails here and is answered 400.
        const auto parsed = boost::urls::parse_origin_form(target);
        if (!parsed) return false;
        // path() gives the percent-decoded path, so the search for a NUL also catches "/a%00b",
        // whose raw target holds none.
        out.path = parsed->path();
        if (out.path.empty() || out.path.front() != '/' || out.path.find('\0') != std::string::npos) return false;
        if (!ParseFields(parsed->encoded_query(), out.query)) return false;
        if (const auto it = message.find(http::field::cookie); it != message.end()) out.cookies = std::string(it->value());
        if (const auto it = message.find(http::field::accept_language); it != message.end())
            out.acceptLanguage = std::string(it->value().substr(0, 256));
        // Only a POST fills the form; with any other method a body is ignored and the form stays
        // empty.
        if (message.method() == http::verb::post) {
            const auto type = message.find(http::field::content_type);
            const std::string_view kind =
                type == message.end() ? std::string_view() : std::string_view(type->value().data(), type->value().size());
            // Parameters are cut off at the semicolon, so "application/x-www-form-urlencoded;
            // charset=utf-8" passes. A missing type counts as empty text, and it or any other type
            // passes only when the body is empty.
            if (kind.substr(0, kind.find(';')) != "application/x-www-form-urlencoded" && !message.body().empty())
                return false;
            if (!ParseFields(message.body(), out.form)) return false;
        }
        return true;
    }

    void Write(Response r, bool keepAlive) {
        // async_write keeps just a reference to the message, so the completion handler holds a
        // shared_ptr that keeps it alive until the last byte is written.
        auto message = std::make_shared<http::response<http::string_body>>();
        message->version(11);
        message->result(static_cast<unsigned>(r.status));
        message->set(http::field::server, "quillet-portal");
        message->set(http::field::content_type, r.contentType);
        for (const auto& [name, value] : SecurityHeaders()) message->set(name, value);
        bool cached = false;
        // insert adds a field where set would replace it, so a page can send several Set-Cookie
        // headers. A page that names its own Cache-Control, spelled exactly so, switches off the
        // no-store below.
        for (const auto& [name, value] : r.headers) {
            message->insert(name, value);
            cached = cached || name == "Cache-Control";
        }
        if (!cached) message->set(http::field::cache_control, "no-store");
        message->body() = std::move(r.body);
        message->keep_alive(keepAlive);
        // Works out Content-Length from the body, so it has to come after the body is moved in.
        message->prepare_payload();
        beast::get_lowest_layer(m_stream).expires_after(m_server.limits.requestTime);
        http::async_write(m_stream, *message,
                          [self = shared_from_this(), message, keepAlive](beast::error_code e, std::size_t) {
                              // Linger comes first because a refusal is also written with
                              // keepAlive false and would otherwise go straight to Close. The look
                              // at stopped keeps a connection from starting another read after
                              // Stop.
                              if (!e && self->m_linger) return self->Linger();
                              if (e || !keepAlive || self->m_server.stopped) return self->Close();
                              self->Read(self->m_server.limits.idleTime);
                          });
    }

    // Tells the client that the TLS stream ends and gives that two seconds; the socket is closed
    // whatever comes of it. No step follows, so the connection is then destroyed and its place
    // becomes free.
    void Close() {
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
        m_stream.async_shutdown([self = shared_from_this()](beast::error_code) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_stream).socket().close(ignored);
        });
    }

    HttpsServer::Impl& m_server;
    beast::ssl_stream<beast::tcp_stream> m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_client;
    bool m_linger = false;
    std::vector<char> m_drain;
    std::size_t m_drained = 0;
};

}  // namespace

void HttpsServer::Impl::Accept() {
    // Each socket gets a strand of its own, so the completion handlers of one connection never
    // overlap although several threads run the loop. This is why Connection uses its members
    // without a lock.
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code e, tcp::socket socket) {
        if (stopped) return;
        if (!e) {
            // With a limit of 1000, a count of 999 lets one more in and a count of 1000 does not.
            // The surplus socket is closed before any TLS work is spent on it.
            if (connections >= limits.maxConnections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(*this, std::move(socket))->Start();
            }
        }
        // One accept is pending at a time, and this starts the next. It is reached after a failed
        // accept too, so a single error does not end the listening.
        Accept();
    });
}

HttpsServer::HttpsServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<HttpsServer> HttpsServer::Start(const std::string& address, unsigned short port,
                                                const std::filesystem::path& cert, const std::filesystem::path& key,
                                                Handler handler, ServerLimits limits, std::string& error) {
    // No thread runs the loop until the last step has succeeded, so each early return simply
    // destroys the Impl.
    auto impl = std::make_unique<Impl>(limits.workers);
    impl->handler = std::move(handler);
    impl->limits = limits;
    beast::error_code e;
    impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                              ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                          e);
    impl->tls.use_certificate_chain_file(cert.string(), e);
    if (e) {
        error = "the certificate " + cert.string() + " cannot be read: " + e.message();
        return nullptr;
    }
    impl->tls.use_private_key_file(key.string(), ssl::context::pem, e);
    if (e) {
        error = "the key " + key.string() + " cannot be read: " + e.message();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(impl->tls.native_handle()) != 1) {
        error = "the key " + key.string() + " does not belong to the certificate " + cert.string();
        return nullptr;
    }
    const auto ip = asio::ip::make_address(address, e);
    if (e) {
        error = "\"" + address + "\" is not an address to listen on";
        return nullptr;
    }
    const tcp::endpoint endpoint(ip, port);
    impl->acceptor.open(endpoint.protocol(), e);
    // Each step runs only if those before it succeeded, so e still holds the first failure when
    // the message is made. reuse_address lets a restarted portal bind its port while old
    // connections linger in TIME_WAIT.
    if (!e) impl->acceptor.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) impl->acceptor.bind(endpoint, e);
    if (!e) impl->acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + e.message();
        return nullptr;
    }
    // An accept must be pending before the threads start, because run() returns at once when the
    // loop has no work.
    impl->Accept();
    // The plain pointer stays good after the unique_ptr is moved into the server, since the Impl
    // itself does not move.
    Impl* raw = impl.get();
    for (int t = 0; t < std::max(1, limits.ioThreads); ++t) raw->threads.emplace_back([raw] { raw->io.run(); });
    return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(impl)));
}

unsigned short HttpsServer::Port() const {
    beast::error_code e;
    // Asks the socket, not the settings, so a server started with port 0 reports the port the
    // system chose. If the socket cannot tell, the result is 0.
    return m_impl->acceptor.local_endpoint(e).port();
}

void HttpsServer::Stop() {
    // Only the first call does the work, so the destructor may call Stop again after an explicit
    // one.
    if (m_impl->stopped.exchange(true)) return;
    asio::post(m_impl->io, [impl = m_impl.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    // Connections still open end as their reads fail or time out; the
    // loop is stopped outright so that none keeps the program.
    m_impl->io.stop();
    // stopped was set without this mutex. Taking it here means that a waiter which has just seen
    // false is already asleep when the notification goes out; without the lock it could miss it
    // and sleep on.
    std::lock_guard lock(m_impl->waitMutex);
    m_impl->waitDone.notify_all();
}

void HttpsServer::Wait() {
    std::unique_lock lock(m_impl->waitMutex);
    // The condition is tested before sleeping, so a Wait that begins after Stop returns at once,
    // and a spurious wake-up goes back to sleep.
    m_impl->waitDone.wait(lock, [this] { return m_impl->stopped.load(); });
}

HttpsServer::~HttpsServer() {
    Stop();
    // The loop's threads go first, so no new page reaches the pool; then the pool finishes, since
    // its tasks still use the Impl. Must not run on one of these threads, which cannot join
    // itself.
    for (std::thread& t : m_impl->threads) t.join();
    m_impl->workers.join();
}

}  // namespace quillet::portal
