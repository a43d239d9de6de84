#pragma once
// HTTP over Boost.Beast on an Asio io_context that poll() runs without waiting, so a frame
// never blocks on the network. http and https (OpenSSL, certificates and host names
// checked against the system's trusted roots), one connection per request, no redirects
// followed, no cookie engine. Main thread only; Asio looks host names up on a thread of
// its own, started on the first name that is not an address.
// https lives in a module of its own (korrimo-tls.so, beside the executable), so that a game
// on plain http never maps libssl or libcrypto: the first https request opens it on a thread
// of its own and waits, with every later https request, until it is open. A module that is
// missing or does not open is one error line, and every https request fails as offline.
// A request fails as offline (status 0, no headers, no body) when it cannot be sent, the
// peer or its certificate is refused, or the whole exchange outlasts its time-out.
// Cannot: stream bodies; every body is held whole in memory.
#include "platform/http.h"

#include <memory>
#include <string>
#include <vector>

namespace km {

class BeastHttp : public HttpTransport {
public:
    // A longer answer fails as offline: this game's are a few hundred bytes.
    static constexpr size_t MAX_BODY = 1 << 20;

    // `held`: requests wait, unsent, until release() (the window sends nothing before its
    // first frame is on screen). `tlsModule`: the https module's file (a path with a folder);
    // empty, the one beside the running executable.
    explicit BeastHttp(bool held = false, std::string tlsModule = {});
    ~BeastHttp() override;
    BeastHttp(const BeastHttp&) = delete;
    BeastHttp& operator=(const BeastHttp&) = delete;

    std::shared_ptr<const HttpExchange> send(HttpRequest request) override;
    void poll() override;
    size_t inFlight() const override;
    // Sends what waited and everything after at once.
    void release();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace km
