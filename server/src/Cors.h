#pragma once
// Cross-origin answers for the game's browser page. One configured page origin
// (scheme://host[:port], as a browser sends it) may call the API from its scripts, with the
// session cookie; any other origin gets no CORS headers, so the browser keeps its scripts
// from reading the answers. Off when the origin is empty.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace km::server {

struct ApiRequest;
struct ApiResponse;

class Cors {
public:
    // The request headers the game sends besides the ones a browser sets itself.
    static constexpr const char* ALLOWED_HEADERS = "lang, iv, pkg-name, content-type";
    static constexpr int PREFLIGHT_MAX_AGE_SECONDS = 600;

    explicit Cors(std::string origin) : mOrigin(std::move(origin)) {}

    // The answer to a preflight (OPTIONS with Origin and Access-Control-Request-Method) from
    // the page for a route served with `routeMethod`; nullopt when the request is no such
    // preflight, so it is answered as any other request.
    std::optional<ApiResponse> preflight(const ApiRequest& request, const char* routeMethod) const;
    // Adds the CORS headers to an answer for the page's own origin.
    void decorate(const ApiRequest& request, ApiResponse& response) const;

    // Empty, or why `origin` is not a page origin this server can name.
    static std::string checkOrigin(const std::string& origin);

private:
    bool fromPage(const ApiRequest& request) const;

    std::string mOrigin;
};

} // namespace km::server
