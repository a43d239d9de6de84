#pragma once
// The network side of korrimo-server on Boost.Beast: keep-alive HTTP/1.1, TCP_NODELAY,
// explicit limits on header and body size, a deadline to read each request, an idle
// deadline, a cap on open connections and one per client address, one access-log line per
// request (never bodies, cookies or other headers), a drain on stop that lets requests in
// flight finish, and TLS 1.2 or later when given a certificate and its key.
// Cannot: HTTP/2, pipelined answers out of order, client certificates.
#include "Api.h"

#include <cstdio>
#include <memory>
#include <string>

namespace km::server {

class HttpServer {
public:
    struct TlsFiles {
        std::string cert; // PEM chain; empty: plain HTTP
        std::string key;  // PEM private key
    };
    // Binds and listens at once; port 0 picks a free one. Throws when the TLS files do not load.
    HttpServer(const ServerSettings& settings, const Api& api, const std::string& host, unsigned short port,
               std::FILE* accessLog, const TlsFiles& tls = {});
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
