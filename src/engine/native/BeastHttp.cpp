#include "engine/native/BeastHttp.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace km {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {
constexpr size_t kMaxHeader = 64 * 1024;

struct Target {
    bool tls = false;
    std::string host; // without the brackets of an IPv6 address
    std::string port;
    std::string hostHeader;
    std::string path;
};

// Control characters or spaces would end the request line or a header early, letting a
// value write headers of its own.
bool plain(std::string_view s, bool spaces) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || (c == ' ' && !spaces)) return false;
    return true;
}

// http://host[:port][/path][?query]; nothing else (no user names, no other schemes).
std::optional<Target> parseUrl(std::string_view url) {
    Target t;
    if (url.rfind("https://", 0) == 0) {
        t.tls = true;
        url.remove_prefix(8);
    } else if (url.rfind("http://", 0) == 0) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!plain(url, false)) return std::nullopt;
    size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    rest = rest.substr(0, rest.find('#'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (!port.empty() && (std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535))
        return std::nullopt;
    t.host = std::string(host);
    t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
    t.hostHeader = std::string(authority);
    t.path = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    return t;
}
} // namespace

struct BeastHttp::Impl {
    struct Call {
        virtual ~Call() = default;
        virtual void begin() = 0;
        // Ends the exchange at once, answered or not; anything still under way is dropped.
        virtual void stop() = 0;
        std::shared_ptr<HttpExchange> exchange;
        HttpRequest request;
        Target target;
    };
    template <class Stream> struct Exchange;

    ~Impl() {
        for (auto& c : active)
            c->stop();
    }

    ssl::context& tls();
    void start(std::shared_ptr<HttpExchange> exchange, HttpRequest request);
    void finish(Call& call, int status) {
        HttpExchange& ex = *call.exchange;
        if (ex.done) return;
        ex.response.status = status;
        if (status == 0) {
            ex.response.body.clear();
            ex.response.headers.clear();
        }
        ex.done = true;
        for (size_t i = 0; i < active.size(); ++i) {
            if (active[i].get() == &call) {
                active.erase(active.begin() + long(i));
                break;
            }
        }
    }

    // The trusted roots are read on the first https request; a game on plain http never
    // holds them.
    std::optional<ssl::context> tlsContext;
    net::io_context io{1};
    bool holding = false;
    std::vector<std::shared_ptr<Call>> active;
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> held; // until release()
};

ssl::context& BeastHttp::Impl::tls() {
    if (!tlsContext) {
        tlsContext.emplace(ssl::context::tls_client);
        tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        tlsContext->set_verify_mode(ssl::verify_peer);
        // The hashed folder of trusted roots is read a certificate at a time, as a handshake
        // needs one; the bundle file would put all of them in memory at once (1.5 MB).
        // OpenSSL's own variables name other roots, as for any OpenSSL program.
        SSL_CTX* ctx = tlsContext->native_handle();
        const char* dir = std::getenv(X509_get_default_cert_dir_env());
        const char* file = std::getenv(X509_get_default_cert_file_env());
        std::string folder = dir ? dir : X509_get_default_cert_dir();
        bool roots = file && SSL_CTX_load_verify_file(ctx, file) == 1;
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            roots = SSL_CTX_load_verify_dir(ctx, folder.c_str()) == 1 || roots;
        // Neither there: OpenSSL's built-in places (the bundle), so such a system verifies too.
        if (!roots) SSL_CTX_set_default_verify_paths(ctx);
    }
    return *tlsContext;
}

template <class Stream>
struct BeastHttp::Impl::Exchange : Call, std::enable_shared_from_this<Exchange<Stream>> {
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    Exchange(Impl& owner, Stream&& s)
        : impl(owner), stream(std::move(s)), timer(owner.io), resolver(owner.io) {}

    void begin() override {
        auto self = this->shared_from_this();
        // Up to a day; a time-out that is not a positive number ends the exchange at once.
        double seconds = request.timeoutSeconds > 0 ? std::min(request.timeoutSeconds, 86400.0) : 0.0;
        timer.expires_after(std::chrono::milliseconds(long(seconds * 1000)));
        timer.async_wait([self](beast::error_code ec) {
            if (!ec) self->fail();
        });
        if constexpr (kTls) {
            SSL* ssl = stream.native_handle();
            beast::error_code ec;
            net::ip::make_address(target.host, ec);
            // Host names go in the handshake (SNI); a bare address may not.
            if (ec && !SSL_set_tlsext_host_name(ssl, target.host.c_str())) return fail();
            stream.set_verify_mode(ssl::verify_peer);
            stream.set_verify_callback(ssl::host_name_verification(target.host));
        }
        http::verb verb = http::string_to_verb(request.method);
        if (verb == http::verb::unknown)
            message.method_string(request.method);
        else
            message.method(verb);
        message.target(target.path);
        message.version(11);
        message.set(http::field::host, target.hostHeader);
        for (auto& [name, value] : request.headers)
            message.insert(name, value);
        if (request.body) message.body() = *request.body;
        if (request.method != "GET" || request.body) message.content_length(message.body().size());

        beast::error_code ec;
        net::ip::address address = net::ip::make_address(target.host, ec);
        if (!ec) {
            auto port = static_cast<unsigned short>(std::stoi(target.port));
            beast::get_lowest_layer(stream).async_connect(
                tcp::endpoint(address, port), [self](beast::error_code e) { self->connected(e); });
            return;
        }
        resolver.async_resolve(
            target.host, target.port, [self](beast::error_code e, const tcp::resolver::results_type& found) {
                if (e) return self->fail();
                beast::get_lowest_layer(self->stream)
                    .async_connect(
                        found, [self](beast::error_code e2, const tcp::endpoint&) { self->connected(e2); });
            });
    }

    void connected(beast::error_code ec) {
        if (ec) return fail();
        beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (kTls) {
            auto self = this->shared_from_this();
            stream.async_handshake(ssl::stream_base::client, [self](beast::error_code e) {
                if (e) return self->fail();
                self->write();
            });
        } else {
            write();
        }
    }

    void write() {
        auto self = this->shared_from_this();
        http::async_write(stream, message, [self](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            self->read();
        });
    }

    void read() {
        auto self = this->shared_from_this();
        parser.header_limit(std::uint32_t(kMaxHeader));
        parser.body_limit(MAX_BODY);
        if (request.method == "HEAD") parser.skip(true); // its length names a body never sent
        // The header alone first: Beast 1.74 reading header and body in one go lets a
        // declared length pass its body limit (the parse goes on past the error).
        http::async_read_header(stream, buffer, parser, [self](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            auto length = self->parser.content_length();
            if (length && *length > MAX_BODY) return self->fail();
            http::async_read(self->stream, self->buffer, self->parser, [self](beast::error_code e, size_t) {
                if (e || !self->parser.is_done()) return self->fail();
                self->answered();
            });
        });
    }

    void answered() {
        auto& got = parser.get();
        HttpResponse& r = exchange->response;
        for (auto& field : got)
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        r.body = std::move(got.body());
        int status = int(got.result_int());
        close();
        impl.finish(*this, status);
    }

    void fail() {
        close();
        impl.finish(*this, 0);
    }
    void stop() override { close(); }
    void close() {
        timer.cancel();
        resolver.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(stream).socket().close(ec);
    }

    Impl& impl;
    Stream stream;
    net::steady_timer timer; // the whole exchange, looking the name up included
    tcp::resolver resolver;
    http::request<http::string_body> message;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
};

void BeastHttp::Impl::start(std::shared_ptr<HttpExchange> exchange, HttpRequest request) {
    bool clean = !request.method.empty() && plain(request.method, false);
    for (auto& [name, value] : request.headers)
        clean = clean && !name.empty() && plain(name, false) && name.find(':') == std::string::npos &&
                plain(value, true);
    std::optional<Target> target = clean ? parseUrl(request.url) : std::nullopt;
    if (!target) {
        exchange->done = true;
        return;
    }
    std::shared_ptr<Call> call;
    if (target->tls) {
        using Stream = beast::ssl_stream<beast::tcp_stream>;
        call = std::make_shared<Exchange<Stream>>(*this, Stream(beast::tcp_stream(io), tls()));
    } else {
        call = std::make_shared<Exchange<beast::tcp_stream>>(*this, beast::tcp_stream(io));
    }
    call->exchange = std::move(exchange);
    call->request = std::move(request);
    call->target = std::move(*target);
    active.push_back(call);
    call->begin();
}

BeastHttp::BeastHttp(bool held) : mImpl(std::make_unique<Impl>()) {
    mImpl->holding = held;
}

BeastHttp::~BeastHttp() = default;

std::shared_ptr<const HttpExchange> BeastHttp::send(HttpRequest request) {
    auto exchange = std::make_shared<HttpExchange>();
    if (mImpl->holding)
        mImpl->held.emplace_back(exchange, std::move(request));
    else
        mImpl->start(exchange, std::move(request));
    return exchange;
}

void BeastHttp::release() {
    mImpl->holding = false;
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> waiting;
    waiting.swap(mImpl->held);
    for (auto& [exchange, request] : waiting)
        mImpl->start(std::move(exchange), std::move(request));
}

void BeastHttp::poll() {
    net::io_context& io = mImpl->io;
    if (mImpl->active.empty()) return;
    if (io.stopped()) io.restart();
    io.poll();
}

size_t BeastHttp::inFlight() const {
    return mImpl->active.size() + mImpl->held.size();
}

} // namespace km
