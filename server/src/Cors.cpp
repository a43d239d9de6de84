/*
 * Decides which browser page may read the API's answers. The constructor's origin is compared byte
 * for byte with the request's Origin header, and both preflight() and decorate() rest on that one
 * test. A preflight answer carries the method, header and age fields, and needs decorate()
 * afterwards to become complete. checkOrigin() is the separate test for a configured value and
 * returns its complaint as text.
 */
#include "Cors.h"

#include "Api.h"

#include <cctype>

namespace km::server {

namespace {
// Compares without regard to case by lowering the request's key alone, so `name` must be passed in
// lower case. The first match wins, and the pointer stays valid as long as the request's headers
// are unchanged.
const std::string* headerOf(const ApiRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) == name[i];
        if (same) return &value;
    }
    return nullptr;
}
} // namespace

bool Cors::fromPage(const ApiRequest& request) const {
    if (mOrigin.empty()) return false;
    const std::string* origin = headerOf(request, "origin");
    return origin && *origin == mOrigin;
}

std::optional<ApiResponse> Cors::preflight(const ApiRequest& request, const char* routeMethod) const {
    if (request.method != "OPTIONS" || !headerOf(request, "access-control-request-method") ||
        !fromPage(request))
        return std::nullopt;
    ApiResponse out;
    out.status = 204;
    // The origin and the credentials follow in decorate(), as on every answer to the page.
    out.headers = {{"Access-Control-Allow-Methods", routeMethod},
                   {"Access-Control-Allow-Headers", ALLOWED_HEADERS},
                   {"Access-Control-Max-Age", std::to_string(PREFLIGHT_MAX_AGE_SECONDS)}};
    return out;
}

void Cors::decorate(const ApiRequest& request, ApiResponse& response) const {
    if (mOrigin.empty()) return;
    // The answer depends on the origin once one is configured, whoever asks.
    response.headers.emplace_back("Vary", "Origin");
    if (!fromPage(request)) return;
    response.headers.emplace_back("Access-Control-Allow-Origin", mOrigin);
    // The session is an HttpOnly cookie the page's scripts can neither read nor send
    // themselves: the browser must carry it.
    response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
}

std::string Cors::checkOrigin(const std::string& origin) {
    if (origin.empty()) return {};
    std::string_view rest(origin);
    if (rest.rfind("http://", 0) == 0)
        rest.remove_prefix(7);
    else if (rest.rfind("https://", 0) == 0)
        rest.remove_prefix(8);
    else
        return "the page origin must start with http:// or https://";
    size_t colon = rest.rfind(':');
    std::string_view host = rest.substr(0, colon);
    if (host.empty()) return "the page origin names no host";
    for (unsigned char c : host)
        if (!(std::islower(c) || std::isdigit(c) || c == '.' || c == '-'))
            return "the page origin's host must be lower-case letters, digits, '.' or '-'";
    if (colon != std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5) return "the page origin's port must be 1 to 65535";
        // At most five digits reach this loop, so value cannot pass 99999 or overflow.
        long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return "the page origin's port must be 1 to 65535";
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return "the page origin's port must be 1 to 65535";
    }
    return {};
}

} // namespace km::server
