#pragma once
// HTTP requests: the game starts an exchange and looks at it again on later frames; nothing
// waits. The app installs a transport at start-up (Boost.Beast natively, fetch in the browser);
// with none installed every request fails as if there were no network.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace km {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>; // in sending order

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    double timeoutSeconds = 10; // the whole exchange, connecting included
};

struct HttpResponse {
    int status = 0; // 0: no answer arrived (no network, refused, timed out, TLS failure)
    std::string body;
    HttpHeaders headers; // names as the server sent them
    // The first header of that name, compared without regard to case.
    const std::string* header(std::string_view name) const;
};

// One request in flight. Written only by the transport, on the main thread, inside poll().
struct HttpExchange {
    bool done = false;
    HttpResponse response;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual std::shared_ptr<const HttpExchange> send(HttpRequest request) = 0;
    // Moves every exchange on as far as it can without blocking; called once a frame.
    virtual void poll() = 0;
    virtual size_t inFlight() const = 0;
};

namespace Http {
void install(HttpTransport* transport); // not owned; nullptr: the no-network transport
HttpTransport& get();
} // namespace Http

} // namespace km
