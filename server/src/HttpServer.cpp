/*
 * Accepts TCP connections and runs each one through a cycle of wait, read, handle, write and log
 * until it closes. Every accepted socket gets its own strand, and the acceptor has another.
 * Connections keep themselves alive through the handlers they have pending and through the set in
 * Shared, which stop() walks to close the idle ones. A generation-counted timer bounds each wait,
 * read and write. run() returns once the acceptor and all connections have closed and no work is
 * left.
 */
#include "HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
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

class Connection;

// State used by the acceptor and all connections from several threads, hence the atomics and the
// two locks. It keeps references to the settings and the Api, so both must outlive the server.
struct Shared {
    Shared(const ServerSettings& s, const Api& a, std::FILE* log) : settings(s), api(a), accessLog(log) {}
    const ServerSettings& settings;
    const Api& api;
    std::FILE* accessLog;
    // Keeps a line and its newline together when several threads log at once.
    std::mutex logLock;
    // Raised on accept and lowered once per connection in close(); the accept handler compares it
    // with maxConnections.
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::mutex connLock;
    // Holds a connection from before its start() until its close(), so that stop() can reach those
    // that are waiting.
    std::set<std::shared_ptr<Connection>> connections;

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

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Shared& shared)
        : mStream(std::move(socket)), mShared(shared), mTimer(mStream.get_executor()) {
        // The peer may already be gone; the error code form leaves a default endpoint instead of
        // throwing.
        beast::error_code ec;
        mRemote = mStream.socket().remote_endpoint(ec);
    }

    void start() { readNext(); }

    // From the stopping signal: close now unless a request is being read or answered.
    void stopIfIdle() {
        // Runs on the connection's own strand, since the caller is on the acceptor's. The captured
        // self keeps the object alive until then.
        net::post(mStream.get_executor(), [self = shared_from_this()] {
            if (!self->mBusy && !(self->mParser && self->mParser->got_some())) self->close();
        });
    }

private:
    void readNext() {
        if (mShared.stopping) return close();
        // A parser serves one message, so each request gets a new one. mBuffer is kept, because it
        // may already hold bytes of the next request.
        mParser.emplace();
        mParser->header_limit(std::uint32_t(mShared.settings.maxHeaderBytes));
        mParser->body_limit(std::uint64_t(mShared.settings.maxBodyBytes));
        mTimedOut = false;
        if (mBuffer.size() > 0) return readRequest(); // the next request has begun already
        // An idle connection waits for its first byte under the idle deadline; the request
        // deadline starts with that byte.
        armTimer(std::chrono::seconds(mShared.settings.idleSeconds));
        // Waits for readability without consuming anything, so the first byte is still there for
        // the parser.
        mStream.socket().async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        if (ec || self->mClosed) return self->close();
                                        self->readRequest();
                                    });
    }

    void readRequest() {
        // The time in the access log counts from here, so it covers reading, handling and writing
        // but not the idle wait.
        mStarted = Clock::now();
        armTimer(std::chrono::seconds(mShared.settings.requestSeconds));
        http::async_read(mStream, mBuffer, *mParser,
                         [self = shared_from_this()](beast::error_code e, std::size_t) { self->onRead(e); });
    }

    // Replaces the current deadline. Each call takes a new generation, and a handler acts only
    // while its own number is current: if timer 4 has expired and is already queued when mTimerGen
    // becomes 5, it does nothing.
    void armTimer(std::chrono::seconds after) {
        mTimer.expires_after(after);
        mTimer.async_wait([self = shared_from_this(), gen = ++mTimerGen](beast::error_code ec) {
            if (ec || gen != self->mTimerGen || self->mClosed) return;
            self->mTimedOut = true;
            beast::error_code ignored;
            // Cancelling makes the pending wait, read or write finish with an error, and that
            // operation's handler then does the closing or replying. mTimedOut tells onRead() that
            // the error came from the deadline.
            self->mStream.socket().cancel(ignored);
        });
    }

    void onRead(beast::error_code ec) {
        // Outdates a timer handler that cancel() is too late to stop, so it cannot cut off the
        // answer.
        ++mTimerGen;
        mTimer.cancel();
        // end_of_stream means the peer closed between requests, which needs no answer.
        if (ec == http::error::end_of_stream || mClosed) return close();
        if (ec) {
            // Tested first, because the cancelled read reports a plain abort that would otherwise
            // end as a 400 or a silent close.
            if (mTimedOut) return reply(408, "request timeout", false);
            if (ec == http::error::body_limit) return reply(413, "body too large", false);
            if (ec == http::error::header_limit) return reply(431, "headers too large", false);
            if (mParser && mParser->got_some()) return reply(400, "bad request", false);
            return close();
        }
        // From here until the write completes stopIfIdle() leaves this connection alone.
        mBusy = true;
        auto& req = mParser->get();
        ApiRequest in;
        in.method = std::string(req.method_string());
        in.target = std::string(req.target());
        for (const auto& f : req)
            in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        // Moves the body out of the parser; the method, target and keep-alive flag can still be
        // read from req.
        in.body = std::move(req.body());
        mPath = pathOf(req.target());
        mMethod = in.method;
        // Runs synchronously on an io thread, which serves nothing else until the answer is ready.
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
        // async_write needs the response until it completes, so the handler holds a share of it.
        // The 11 stands for HTTP/1.1.
        auto res = std::make_shared<http::response<http::string_body>>(http::status(out.status), 11);
        res->set(http::field::server, "korrimo-server");
        res->set(http::field::content_type, "application/json;charset=utf-8");
        if (!out.setCookie.empty()) res->set(http::field::set_cookie, out.setCookie);
        // set() replaces a field of the same name, so of two equal names the last one is sent.
        for (const auto& [name, value] : out.headers)
            res->set(name, value);
        res->keep_alive(keepAlive);
        res->body() = out.body;
        // Sets the length header from the body, so it must come after the body is assigned.
        res->prepare_payload();
        int status = out.status;
        size_t bytes = out.body.size();
        armTimer(std::chrono::seconds(mShared.settings.requestSeconds));
        http::async_write(
            mStream, *res,
            [self = shared_from_this(), res, keepAlive, status, bytes](beast::error_code ec, std::size_t) {
                ++self->mTimerGen;
                self->mTimer.cancel();
                self->logRequest(status, bytes);
                // Cleared before readNext(), which closes the connection itself if the server
                // began stopping during the write.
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

    // Several paths may end here, and the mClosed test lets the count and the set change once. The
    // erase may drop the set's last reference, so a caller must hold its own, as the handlers do
    // with self.
    void close() {
        if (mClosed) return;
        mClosed = true;
        ++mTimerGen;
        mTimer.cancel();
        beast::error_code ec;
        mStream.socket().shutdown(tcp::socket::shutdown_send, ec);
        mStream.socket().close(ec);
        mShared.open--;
        std::lock_guard<std::mutex> g(mShared.connLock);
        mShared.connections.erase(shared_from_this());
    }

    beast::tcp_stream mStream;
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

// ioc is declared first because the acceptor and the signal set are built on it.
struct HttpServer::Impl {
    Impl(const ServerSettings& s, const Api& api, std::FILE* log)
        : shared(s, api, log), acceptor(net::make_strand(ioc)), signals(ioc, SIGTERM, SIGINT) {}

    void accept() {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                // A failed accept, such as one without free descriptors, must not end the chain of
                // accepts.
                if (!shared.stopping && acceptor.is_open()) accept();
                return;
            }
            if (shared.stopping) return;
            if (shared.open.load() >= shared.settings.maxConnections) {
                beast::error_code ignored;
                socket.close(ignored);
                shared.logLine("- - - refused: connection limit");
            } else {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored); // a peer gone already fails later
                // Counted and inserted before start(), because start() may close at once and undo
                // both.
                shared.open++;
                auto c = std::make_shared<Connection>(std::move(socket), shared);
                {
                    std::lock_guard<std::mutex> g(shared.connLock);
                    shared.connections.insert(c);
                }
                c->start();
            }
            accept();
        });
    }

    // Runs on the acceptor's strand, like the accept handler, so no connection can join the set
    // after the copy is taken.
    void stop() {
        shared.stopping = true;
        beast::error_code ec;
        acceptor.close(ec);
        // The copy lets connLock go before the connections are visited, and keeps each one alive
        // meanwhile.
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> g(shared.connLock);
            all.assign(shared.connections.begin(), shared.connections.end());
        }
        for (auto& c : all)
            c->stopIfIdle();
    }

    net::io_context ioc;
    Shared shared;
    tcp::acceptor acceptor;
    net::signal_set signals;
};

HttpServer::HttpServer(const ServerSettings& settings, const Api& api, const std::string& host,
                       unsigned short port, std::FILE* accessLog)
    : mImpl(std::make_unique<Impl>(settings, api, accessLog)) {
    // A host that is no literal IP address throws here, as do failures to open, bind or listen, so
    // a constructed server is listening.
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
    m.signals.async_wait([&m](beast::error_code ec, int) {
        // The acceptor belongs to its strand; stop there, never beside a running accept.
        if (!ec) net::post(m.acceptor.get_executor(), [&m] { m.stop(); });
    });
    m.accept();
    // A handler that throws ends only that handler's work, never the server.
    auto serve = [&m] {
        // An exception leaves ioc.run() but does not stop the context, so the thread can simply
        // enter it again. A normal return means no work is left.
        for (;;) {
            try {
                m.ioc.run();
                return;
            } catch (const std::exception& e) {
                m.shared.logLine(std::string("- - - handler failed: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread serves too: with threads at 4, three are started
    // here.
    for (int i = 1; i < m.shared.settings.threads; ++i)
        threads.emplace_back(serve);
    serve();
    for (auto& t : threads)
        t.join();
}

} // namespace km::server
