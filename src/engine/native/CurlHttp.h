#pragma once
// HTTP over libcurl's multi interface: poll() runs curl without waiting, so a frame never
// blocks on the network. http and https only, certificates and host names checked, no
// redirects followed, no cookie engine. Main thread only.
// libcurl (and the TLS and protocol libraries under it) is opened on the first request, not
// at start: a game that never reaches a server never loads it. Without it every request
// fails as offline, after one log line.
// Cannot: stream bodies; every body is held whole in memory.
#include "platform/http.h"

#include <map>
#include <string>
#include <vector>

namespace km {

class CurlHttp : public HttpTransport {
public:
    static constexpr const char* LIBRARY = "libcurl.so.4";

    // `held`: requests wait, unsent, until release() (the window sends nothing before its
    // first frame is on screen).
    explicit CurlHttp(std::string library = LIBRARY, bool held = false);
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    std::shared_ptr<const HttpExchange> send(HttpRequest request) override;
    void poll() override;
    size_t inFlight() const override { return mActive.size() + mHeld.size(); }
    // Sends what waited and everything after at once.
    void release();

    struct Api;

private:
    struct Transfer;
    void start(std::unique_ptr<Transfer> transfer);
    void finish(void* easy, int result);
    // The library's functions, opened on first use; null when it cannot be opened.
    const Api* api();

    std::string mLibrary;
    bool mHolding;
    bool mOpened = false;
    const Api* mApi = nullptr;
    void* mMulti = nullptr;
    std::map<void*, std::unique_ptr<Transfer>> mActive;
    std::vector<std::unique_ptr<Transfer>> mHeld; // waiting for release()
};

} // namespace km
