#pragma once
// One request's exchange over Boost.Beast on a stream of either kind: the plain TCP stream of
// BeastHttp, and the TLS stream of the https module, which builds this same template on its
// own io_context. Main thread only (the thread that runs the io_context).
#include "platform/http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace km::beastio {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A longer answer fails as offline: this game's are a few hundred bytes.
constexpr size_t MAX_BODY = 1 << 20;
constexpr size_t MAX_HEADER = 64 * 1024;

struct Target {
    bool tls = false;
    std::string host; // without the brackets of an IPv6 address
    std::string port;
    std::string hostHeader;
    std::string path;
};

// A request already checked: method, names and values hold no control characters.
struct Request {
    std::string method = "GET";
    Target target;
    HttpHeaders headers;
    std::optional<std::string> body;
    double timeoutSeconds = 10;
};

// What a stream does on top of TCP: nothing for a plain one. The https module specialises
// it for its TLS stream (the name in the handshake, the certificate check, the handshake).
template <class Stream> struct StreamSteps {
    static bool prepare(Stream&, const Target&) { return true; }
    template <class Handler> static void handshake(Stream&, Handler&& done) { done(beast::error_code()); }
};

template <class Stream> class Exchange : public std::enable_shared_from_this<Exchange<Stream>> {
public:
    using Response = http::response<http::string_body>;
    // Called once, from inside the io_context's poll: status 0 for every failure (`answer`
    // null), else the answer. Never called after stop().
    using Finished = std::function<void(Exchange& ended, int status, Response* answer)>;

    Exchange(net::io_context& io, Stream&& stream, Request request, Finished finished)
        : mStream(std::move(stream)), mTimer(io), mResolver(io), mRequest(std::move(request)),
          mFinished(std::move(finished)) {}

    void begin() {
        if (mEnded) return;
        auto self = this->shared_from_this();
        // Up to a day; a time-out that is not a positive number ends the exchange at once.
        double seconds = mRequest.timeoutSeconds > 0 ? std::min(mRequest.timeoutSeconds, 86400.0) : 0.0;
        mTimer.expires_after(std::chrono::milliseconds(long(seconds * 1000)));
        mTimer.async_wait([self](beast::error_code ec) {
            if (!ec) self->fail();
        });
        if (!StreamSteps<Stream>::prepare(mStream, mRequest.target)) return fail();
        http::verb verb = http::string_to_verb(mRequest.method);
        if (verb == http::verb::unknown)
            mMessage.method_string(mRequest.method);
        else
            mMessage.method(verb);
        mMessage.target(mRequest.target.path);
        mMessage.version(11);
        mMessage.set(http::field::host, mRequest.target.hostHeader);
        for (auto& [name, value] : mRequest.headers)
            mMessage.insert(name, value);
        if (mRequest.body) mMessage.body() = *mRequest.body;
        if (mRequest.method != "GET" || mRequest.body) mMessage.content_length(mMessage.body().size());

        beast::error_code ec;
        net::ip::address address = net::ip::make_address(mRequest.target.host, ec);
        if (!ec) {
            auto port = static_cast<unsigned short>(std::stoi(mRequest.target.port));
            beast::get_lowest_layer(mStream).async_connect(
                tcp::endpoint(address, port), [self](beast::error_code e) { self->connected(e); });
            return;
        }
        mResolver.async_resolve(mRequest.target.host, mRequest.target.port,
                                [self](beast::error_code e, const tcp::resolver::results_type& found) {
                                    if (e) return self->fail();
                                    beast::get_lowest_layer(self->mStream)
                                        .async_connect(found,
                                                       [self](beast::error_code e2, const tcp::endpoint&) {
                                                           self->connected(e2);
                                                       });
                                });
    }

    // Ends the exchange at once, answered or not, without a word; what is under way is dropped.
    void stop() {
        mEnded = true;
        close();
    }

private:
    void connected(beast::error_code ec) {
        if (ec) return fail();
        beast::get_lowest_layer(mStream).socket().set_option(tcp::no_delay(true), ec);
        auto self = this->shared_from_this();
        StreamSteps<Stream>::handshake(mStream, [self](beast::error_code e) {
            if (e) return self->fail();
            self->write();
        });
    }

    void write() {
        auto self = this->shared_from_this();
        http::async_write(mStream, mMessage, [self](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            self->read();
        });
    }

    void read() {
        auto self = this->shared_from_this();
        mParser.header_limit(std::uint32_t(MAX_HEADER));
        mParser.body_limit(MAX_BODY);
        if (mRequest.method == "HEAD") mParser.skip(true); // its length names a body never sent
        // The header alone first: Beast 1.74 reading header and body in one go lets a
        // declared length pass its body limit (the parse goes on past the error).
        http::async_read_header(mStream, mBuffer, mParser, [self](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            auto length = self->mParser.content_length();
            if (length && *length > MAX_BODY) return self->fail();
            http::async_read(self->mStream, self->mBuffer, self->mParser,
                             [self](beast::error_code e, size_t) {
                                 if (e || !self->mParser.is_done()) return self->fail();
                                 self->answered();
                             });
        });
    }

    void answered() {
        close();
        if (mEnded) return;
        mEnded = true;
        Response& got = mParser.get();
        mFinished(*this, int(got.result_int()), &got);
    }

    void fail() {
        close();
        if (mEnded) return;
        mEnded = true;
        mFinished(*this, 0, nullptr);
    }

    void close() {
        mTimer.cancel();
        mResolver.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(mStream).socket().close(ec);
    }

    Stream mStream;
    net::steady_timer mTimer; // the whole exchange, looking the name up included
    tcp::resolver mResolver;
    Request mRequest;
    Finished mFinished;
    bool mEnded = false;
    http::request<http::string_body> mMessage;
    beast::flat_buffer mBuffer;
    http::response_parser<http::string_body> mParser;
};

} // namespace km::beastio
