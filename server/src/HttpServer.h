#pragma once
// The network side of korrimo-server on Boost.Beast: keep-alive HTTP/1.1, TCP_NODELAY,
// explicit limits on header and body size, a deadline to read each request, an idle
// deadline, a cap on open connections, one access-log line per request (never bodies,
// cookies or other headers) and a drain on stop that lets requests in flight finish.
// Cannot: TLS (put it behind a terminating proxy), HTTP/2, pipelined answers out of order.
#include "Api.h"

#include <cstdio>
#include <memory>
#include <string>

namespace km::server {

class HttpServer {
public:
    // Binds and listens at once; port 0 picks a free one.
    HttpServer(const ServerSettings& settings, const Api& api, const std::string& host, unsigned short port,
               std::FILE* accessLog);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string address() const; // HOST:PORT as bound
    // Serves until SIGTERM or SIGINT, then drains and returns.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace km::server
