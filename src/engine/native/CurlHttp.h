#pragma once
// HTTP over libcurl's multi interface: poll() runs curl without waiting, so a frame never
// blocks on the network. http and https only, certificates and host names checked, no
// redirects followed, no cookie engine. Main thread only.
// Cannot: stream bodies; every body is held whole in memory.
#include "platform/http.h"

#include <map>

namespace km {

class CurlHttp : public HttpTransport {
public:
    CurlHttp();
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    std::shared_ptr<const HttpExchange> send(HttpRequest request) override;
    void poll() override;
    size_t inFlight() const override { return mActive.size(); }

private:
    struct Transfer;
    void finish(void* easy, int result);

    void* mMulti = nullptr;
    std::map<void*, std::unique_ptr<Transfer>> mActive;
};

} // namespace km
