#pragma once
// HTTP through the browser's fetch: send() starts a fetch in the page and poll() picks up the
// answers that have arrived since, so a frame never waits. The session rides in the
// browser's own cookie jar (fetches go with credentials, the server names the page's origin):
// the headers a browser forbids scripts to set (Cookie, Set-Cookie) are left out here rather
// than silently dropped there. http and https only, no redirects followed, each exchange
// aborted after its time-out. Main thread only.
// Cannot: read answer headers the server does not expose to scripts (Set-Cookie never);
// bodies are text (UTF-8), held whole in memory.
#include "platform/http.h"

#include <map>
#include <optional>

namespace km {

// Where fetches go: the page's fetch in the browser, a fake in tests.
class FetchApi {
public:
    virtual ~FetchApi() = default;
    virtual void start(int id, const HttpRequest& request) = 0;
    // The answer of `id` once it has come (status 0: none came); nullopt while it runs.
    virtual std::optional<HttpResponse> take(int id) = 0;
    virtual void cancel(int id) = 0;
};

class WebHttp : public HttpTransport {
public:
    explicit WebHttp(FetchApi& fetch) : mFetch(fetch) {}
    ~WebHttp() override;
    WebHttp(const WebHttp&) = delete;
    WebHttp& operator=(const WebHttp&) = delete;

    std::shared_ptr<const HttpExchange> send(HttpRequest request) override;
    void poll() override;
    size_t inFlight() const override { return mActive.size(); }

    // False for a header name the browser refuses to let a script send.
    static bool sendable(std::string_view name);

private:
    FetchApi& mFetch;
    int mNextId = 0;
    std::map<int, std::shared_ptr<HttpExchange>> mActive;
};

} // namespace km
