#include "HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace km::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// What the stopping signal needs of a connection, whatever its stream.
class Stoppable {
public:
    virtual ~Stoppable() = default;
    virtual void stopIfIdle() = 0;
};

struct Shared {
    Shared(const ServerSettings& s, const Api& a, std::FILE* log)
        : settings(s), api(a), accessLog(log), trusted(s.trustedProxies.begin(), s.trustedProxies.end()) {}
    const ServerSettings& settings;
    const Api& api;
    std::FILE* accessLog;
    std::set<std::string> trusted; // the proxies' addresses, as to_string() prints them
    std::optional<net::ssl::context> tls;
    std::mutex logLock;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::mutex connLock;
    std::set<std::shared_ptr<Stoppable>> connections;
    std::map<net::ip::address, int> perAddress; // open connections of each direct peer; under connLock

    bool isProxy(const net::ip::address& a) const { return !trusted.empty() && trusted.count(a.to_string()); }

    // Counts a new connection of `peer`; false when that address has its fill already. A
    // trusted proxy's connections carry many clients and count only under the global cap.
    bool admit(const net::ip::address& peer) {
        if (isProxy(peer)) return true;
        std::lock_guard<std::mutex> g(connLock);
        int& n = perAddress[peer];
        if (n >= settings.maxConnectionsPerAddress) {
            if (n == 0) perAddress.erase(peer);
            return false;
        }
        ++n;
        return true;
    }
    void release(const net::ip::address& peer) {
        if (isProxy(peer)) return;
        std::lock_guard<std::mutex> g(connLock);
        auto it = perAddress.find(peer);
        if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    }

    void logLine(const std::string& line) {
        if (!accessLog) return;
        std::lock_guard<std::mutex> g(logLock);
        std::fputs(line.c_str(), accessLog);
        std::fputc('\n', accessLog);
    }
};

// The path only: a query could carry anything.
std::string pathOf(beast::string_view target) {
    // Without a '?' find gives npos and the whole target is kept. "/a?b=1" becomes "/a".
    std::string p(target.substr(0, target.find('?')));
    if (p.size() > 200) p.resize(200);
    // Spaces count as unprintable here too, because the access log separates its fields with them.
    for (char& c : p)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return p;
}

// The client a request comes from: its peer, or, when the peer is a trusted proxy, the last
// address of X-Forwarded-For that is not one of the proxies (the ones before it are the
// client's own say).
std::string clientOf(const net::ip::address& peer, const http::request<http::string_body>& req,
                     const Shared& shared) {
    if (!shared.isProxy(peer)) return peer.to_string();
    std::vector<std::string> hops;
    auto [first, last] = req.equal_range("X-Forwarded-For");
    for (auto it = first; it != last; ++it) {
        beast::string_view list = it->value();
        while (!list.empty()) {
            size_t comma = list.find(',');
            beast::string_view hop = list.substr(0, comma);
            while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t'))
                hop.remove_prefix(1);
            while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t'))
                hop.remove_suffix(1);
            hops.emplace_back(hop);
            if (comma == beast::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        beast::error_code ec;
        net::ip::address a = net::ip::make_address(*it, ec);
        if (ec) break; // nothing before a hop that does not read can be believed
        if (!shared.isProxy(a)) return a.to_string();
    }
    return peer.to_string();
}

// Plain TCP, or TLS over it.
template <class Stream>
class Connection : public Stoppable, public std::enable_shared_from_this<Connection<Stream>> {
public:
    template <class... Tls>
    Connection(tcp::socket socket, Shared& shared, Tls&... tls)
        : mStream(std::move(socket), tls...), mShared(shared), mTimer(mStream.get_executor()) {
        beast::error_code ec;
        mRemote = lowest().socket().remote_endpoint(ec);
        mShared.open++;
    }
    ~Connection() override { mShared.open--; }

    void start() {
        if constexpr (kTls) {
            armTimer(std::chrono::seconds(mShared.settings.requestSeconds));
            mStream.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        ++self->mTimerGen;
                                        self->mTimer.cancel();
                                        if (ec || self->mClosed) return self->close();
                                        self->readNext();
                                    });
        } else {
            readNext();
        }
    }

    auto executor() { return mStream.get_executor(); }

    // From the stopping signal: close now unless a request is being read or answered.
    void stopIfIdle() override {
        net::post(mStream.get_executor(), [self = this->shared_from_this()] {
            if (!self->mBusy && !(self->mParser && self->mParser->got_some()) && self->mBuffer.size() == 0)
                self->close();
        });
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(mStream); }

    void readNext() {
        if (mShared.stopping) return close();
        mParser.emplace();
        mParser->header_limit(std::uint32_t(mShared.settings.maxHeaderBytes));
        mParser->body_limit(std::uint64_t(mShared.settings.maxBodyBytes));
        mTimedOut = false;
        if (mBuffer.size() > 0) return readRequest(); // the next request has begun already
        // An idle connection waits for its first byte under the idle deadline; the request
        // deadline starts with that byte.
        // The wait is a read of whatever comes first: over TLS, bytes may already sit
        // deciphered in the stream where a wait on the socket would not see them.
        armTimer(std::chrono::seconds(mShared.settings.idleSeconds));
        mStream.async_read_some(mBuffer.prepare(4096),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->mBuffer.commit(n);
                                    if (ec || self->mClosed) return self->close();
                                    self->readRequest();
                                });
    }

    void readRequest() {
        mStarted = Clock::now();
        armTimer(std::chrono::seconds(mShared.settings.requestSeconds));
        // The header first: a finished game's moves may need more room than any other body.
        // The parser judges a declared length at the header's end, so it starts at the larger
        // limit and the others are held to theirs here.
        const ServerSettings& limits = mShared.settings;
        mParser->body_limit(std::uint64_t(std::max(limits.maxBodyBytes, limits.maxSubmitBytes)));
        http::async_read_header(
            mStream, mBuffer, *mParser, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                if (e) return self->onRead(e);
                auto& parser = *self->mParser;
                const ServerSettings& limits = self->mShared.settings;
                const bool submit = parser.get().target() == "/lb/submit";
                const std::uint64_t limit = submit ? limits.maxSubmitBytes : limits.maxBodyBytes;
                if (auto length = parser.content_length(); length && *length > limit)
                    return self->onRead(http::error::body_limit);
                parser.body_limit(limit);
                http::async_read(self->mStream, self->mBuffer, parser,
                                 [self](beast::error_code e2, std::size_t) { self->onRead(e2); });
            });
    }

    void armTimer(std::chrono::seconds after) {
        mTimer.expires_after(after);
        mTimer.async_wait([self = this->shared_from_this(), gen = ++mTimerGen](beast::error_code ec) {
            if (ec || gen != self->mTimerGen || self->mClosed) return;
            self->mTimedOut = true;
            beast::error_code ignored;
            self->lowest().socket().cancel(ignored);
        });
    }

    void onRead(beast::error_code ec) {
        ++mTimerGen;
        mTimer.cancel();
        if (ec == http::error::end_of_stream || mClosed) return close();
        if (ec) {
            if (mTimedOut) return reply(408, "request timeout", false);
            if (ec == http::error::body_limit) return reply(413, "body too large", false);
            if (ec == http::error::header_limit) return reply(431, "headers too large", false);
            if (mParser && mParser->got_some()) return reply(400, "bad request", false);
            return close();
        }
        mBusy = true;
        auto& req = mParser->get();
        ApiRequest in;
        in.method = std::string(req.method_string());
        in.target = std::string(req.target());
        for (const auto& f : req)
            in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        in.body = std::move(req.body());
        in.peer = clientOf(mRemote.address(), req, mShared);
        mPath = pathOf(req.target());
        mMethod = in.method;
        ApiResponse out = mShared.api.handle(in);
        bool keepAlive = req.keep_alive() && !mShared.stopping;
        send(out, keepAlive);
    }

    // Answers a request that could not be parsed, so the log gets "-" for method and path. msg
    // goes into the JSON unescaped and must hold no quotes or backslashes.
    void reply(int status, const char* msg, bool keepAlive) {
        mBusy = true;
        mMethod = "-";
        mPath = "-";
        ApiResponse out;
        out.status = status;
        out.body =
            std::string("{\"msg\":\"") + msg + "\",\"code\":" + std::to_string(status) + ",\"data\":null}";
        send(out, keepAlive);
    }

    void send(const ApiResponse& out, bool keepAlive) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status(out.status), 11);
        res->set(http::field::server, "korrimo-server");
        res->set(http::field::content_type, "application/json;charset=utf-8");
        if (!out.setCookie.empty()) res->set(http::field::set_cookie, out.setCookie);
        for (const auto& [name, value] : out.headers)
            res->set(name, value);
        res->keep_alive(keepAlive);
        res->body() = out.body;
        res->prepare_payload();
        int status = out.status;
        size_t bytes = out.body.size();
        armTimer(std::chrono::seconds(mShared.settings.requestSeconds));
        http::async_write(mStream, *res,
                          [self = this->shared_from_this(), res, keepAlive, status,
                           bytes](beast::error_code ec, std::size_t) {
                              ++self->mTimerGen;
                              self->mTimer.cancel();
                              self->logRequest(status, bytes);
                              self->mBusy = false;
                              if (ec || !keepAlive) return self->close();
                              self->readNext();
                          });
    }

    void logRequest(int status, size_t bytes) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - mStarted).count();
        mShared.logLine(mRemote.address().to_string() + " " + mMethod + " " + mPath + " " +
                        std::to_string(status) + " " + std::to_string(bytes) + " " + std::to_string(us) +
                        "us");
    }

    void close() {
        if (mClosed) return;
        mClosed = true;
        ++mTimerGen;
        mTimer.cancel();
        beast::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        lowest().socket().close(ec);
        mShared.release(mRemote.address());
        std::lock_guard<std::mutex> g(mShared.connLock);
        mShared.connections.erase(this->shared_from_this());
    }

    Stream mStream;
    Shared& mShared;
    net::steady_timer mTimer;
    beast::flat_buffer mBuffer;
    std::optional<http::request_parser<http::string_body>> mParser;
    tcp::endpoint mRemote;
    Clock::time_point mStarted;
    std::string mMethod, mPath;
    uint64_t mTimerGen = 0;
    bool mTimedOut = false;
    bool mBusy = false;
    bool mClosed = false;
};

} // namespace

// One io_context a thread, each connection on one of them: with one context shared by every
// thread, each completion went to whichever thread the scheduler woke for it, and those trips
// between threads cost more than a small request's own work.
struct HttpServer::Impl {
    Impl(const ServerSettings& s, const Api& api, std::FILE* log)
        : shared(s, api, log), contexts(makeContexts(s.threads)), acceptor(*contexts[0]),
          signals(*contexts[0], SIGTERM, SIGINT) {
        for (auto& c : contexts)
            busy.push_back(net::make_work_guard(*c));
    }

    static std::vector<std::unique_ptr<net::io_context>> makeContexts(int n) {
        std::vector<std::unique_ptr<net::io_context>> out;
        for (int i = 0; i < std::max(1, n); ++i)
            out.push_back(std::make_unique<net::io_context>(1));
        return out;
    }

    void accept() {
        net::io_context& next = *contexts[nextContext++ % contexts.size()];
        acceptor.async_accept(next, [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (!shared.stopping && acceptor.is_open()) accept();
                return;
            }
            if (shared.stopping) return;
            beast::error_code ignored;
            net::ip::address peer = socket.remote_endpoint(ignored).address();
            if (shared.open.load() >= shared.settings.maxConnections) {
                socket.close(ignored);
                shared.logLine("- - - refused: connection limit");
            } else if (ignored) {
                socket.close(ignored); // gone already
            } else if (!shared.admit(peer)) {
                refuse(std::move(socket));
                shared.logLine(peer.to_string() + " - - refused: connection limit per address");
            } else {
                socket.set_option(tcp::no_delay(true), ignored); // a peer gone already fails later
                if (shared.tls)
                    open<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *shared.tls);
                else
                    open<beast::tcp_stream>(std::move(socket));
            }
            accept();
        });
    }

    template <class Stream, class... Tls> void open(tcp::socket socket, Tls&... tls) {
        auto c = std::make_shared<Connection<Stream>>(std::move(socket), shared, tls...);
        {
            std::lock_guard<std::mutex> g(shared.connLock);
            shared.connections.insert(c);
        }
        // Started on its own context's thread, which alone touches it from then on.
        net::post(c->executor(), [c] { c->start(); });
    }

    // An address over its share hears why, in plain HTTP (which a TLS client cannot read, but
    // then it only sees the connection end), and is closed.
    void refuse(tcp::socket socket) {
        static const std::string kAnswer = [] {
            std::string body = R"({"msg":"too many connections","code":429,"data":null})";
            return "HTTP/1.1 429 Too Many Requests\r\nServer: korrimo-server\r\nRetry-After: 1\r\n"
                   "Content-Type: application/json;charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        }();
        auto s = std::make_shared<tcp::socket>(std::move(socket));
        net::post(s->get_executor(), [s] {
            net::async_write(*s, net::buffer(kAnswer), [s](beast::error_code, std::size_t) {
                beast::error_code ignored;
                s->shutdown(tcp::socket::shutdown_send, ignored);
                s->close(ignored);
            });
        });
    }

    void stop() {
        shared.stopping = true;
        beast::error_code ec;
        acceptor.close(ec);
        busy.clear(); // each context ends once its connections have
        std::vector<std::shared_ptr<Stoppable>> all;
        {
            std::lock_guard<std::mutex> g(shared.connLock);
            all.assign(shared.connections.begin(), shared.connections.end());
        }
        for (auto& c : all)
            c->stopIfIdle();
    }

    Shared shared;
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> busy; // until stop
    size_t nextContext = 0;                                                     // the acceptor's
    tcp::acceptor acceptor;
    net::signal_set signals;
};

HttpServer::HttpServer(const ServerSettings& settings, const Api& api, const std::string& host,
                       unsigned short port, std::FILE* accessLog, const TlsFiles& tls)
    : mImpl(std::make_unique<Impl>(settings, api, accessLog)) {
    if (!tls.cert.empty()) {
        net::ssl::context& ctx = mImpl->shared.tls.emplace(net::ssl::context::tls_server);
        // TLS 1.2 at least; no compression, a fresh key per handshake.
        if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1)
            throw std::runtime_error("TLS: cannot require 1.2");
        ctx.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_compression |
                        net::ssl::context::single_dh_use);
        beast::error_code ec;
        ctx.use_certificate_chain_file(tls.cert, ec);
        if (ec) throw std::runtime_error("TLS: cannot read the certificate " + tls.cert);
        ctx.use_private_key_file(tls.key, net::ssl::context::pem, ec);
        if (ec) throw std::runtime_error("TLS: cannot read the key " + tls.key);
        if (SSL_CTX_check_private_key(ctx.native_handle()) != 1)
            throw std::runtime_error("TLS: the key does not belong to the certificate");
    }
    tcp::endpoint ep(net::ip::make_address(host), port);
    mImpl->acceptor.open(ep.protocol());
    mImpl->acceptor.set_option(net::socket_base::reuse_address(true));
    mImpl->acceptor.bind(ep);
    mImpl->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

std::string HttpServer::address() const {
    // Asks the socket rather than the settings, so port 0 shows as the port really chosen.
    tcp::endpoint ep = mImpl->acceptor.local_endpoint();
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

void HttpServer::run() {
    Impl& m = *mImpl;
    // The signal and the acceptor live on the first context, whose thread alone runs them.
    m.signals.async_wait([&m](beast::error_code ec, int) {
        if (!ec) m.stop();
    });
    m.accept();
    // A handler that throws ends only that handler's work, never the server.
    auto serve = [&m](net::io_context& ioc) {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                m.shared.logLine(std::string("- - - handler failed: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < m.contexts.size(); ++i)
        threads.emplace_back(serve, std::ref(*m.contexts[i]));
    serve(*m.contexts[0]);
    for (auto& t : threads)
        t.join();
}

} // namespace km::server
