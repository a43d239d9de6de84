/*
 * Tracks HTTP exchanges by id between send(), which files one and starts its fetch, and poll(),
 * which completes those whose answer has come. The caller shares the exchange object, so it sees
 * the result there without a callback.
 */
#include "engine/web/WebHttp.h"

#include <cctype>

namespace km {

namespace {
// Only `a` is folded, so `lower` must already be lower case.
bool sameName(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    return true;
}
} // namespace

bool WebHttp::sendable(std::string_view name) {
    return !sameName(name, "cookie") && !sameName(name, "set-cookie");
}

WebHttp::~WebHttp() {
    // Calls through a reference, so the FetchApi must outlive this object.
    for (auto& [id, exchange] : mActive)
        mFetch.cancel(id);
}

std::shared_ptr<const HttpExchange> WebHttp::send(HttpRequest request) {
    auto exchange = std::make_shared<HttpExchange>();
    // A refused URL comes back already done with its response untouched, and takes no id.
    if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0) {
        exchange->done = true;
        return exchange;
    }
    HttpHeaders kept;
    for (auto& header : request.headers)
        if (sendable(header.first)) kept.push_back(std::move(header));
    request.headers = std::move(kept);
    int id = ++mNextId;
    mActive.emplace(id, exchange);
    mFetch.start(id, request);
    return exchange;
}

void WebHttp::poll() {
    for (auto it = mActive.begin(); it != mActive.end();) {
        std::optional<HttpResponse> answer = mFetch.take(it->first);
        if (!answer) {
            ++it;
            continue;
        }
        it->second->response = std::move(*answer);
        it->second->done = true;
        it = mActive.erase(it);
    }
}

} // namespace km
