#include "engine/native/CurlHttp.h"

#include <curl/curl.h>
#include <stdexcept>

namespace km {

struct CurlHttp::Transfer {
    std::shared_ptr<HttpExchange> exchange;
    HttpRequest request;
    curl_slist* headers = nullptr;
    ~Transfer() { curl_slist_free_all(headers); }
};

namespace {
constexpr size_t kMaxBody = 1 << 20; // answers of this game are a few hundred bytes

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    if (t->response.body.size() + n > kMaxBody) return 0; // aborts the transfer
    t->response.body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A new status line (after a 100 Continue) starts the header list again.
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

struct GlobalInit {
    GlobalInit() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    }
};
} // namespace

CurlHttp::CurlHttp() {
    static GlobalInit init;
    mMulti = curl_multi_init();
    if (!mMulti) throw std::runtime_error("curl_multi_init failed");
}

CurlHttp::~CurlHttp() {
    for (auto& [easy, transfer] : mActive) {
        curl_multi_remove_handle(mMulti, easy);
        curl_easy_cleanup(easy);
    }
    mActive.clear();
    curl_multi_cleanup(mMulti);
}

std::shared_ptr<const HttpExchange> CurlHttp::send(HttpRequest request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->exchange = std::make_shared<HttpExchange>();
    transfer->request = std::move(request);
    HttpRequest& r = transfer->request;
    CURL* easy = curl_easy_init();
    if (!easy) {
        transfer->exchange->done = true;
        return transfer->exchange;
    }
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(r.timeoutSeconds * 1000));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer->exchange.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer->exchange.get());
    if (r.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        const std::string& body = r.body ? *r.body : std::string();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    for (auto& [name, value] : r.headers)
        transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
    // Never wait for a 100 Continue that a small body does not need.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    auto exchange = transfer->exchange;
    if (curl_multi_add_handle(mMulti, easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        exchange->done = true;
        return exchange;
    }
    mActive.emplace(easy, std::move(transfer));
    return exchange;
}

void CurlHttp::poll() {
    if (mActive.empty()) return;
    int running = 0;
    curl_multi_perform(mMulti, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(mMulti, &queued)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
}

void CurlHttp::finish(void* easy, int result) {
    auto it = mActive.find(easy);
    if (it == mActive.end()) return;
    HttpExchange& ex = *it->second->exchange;
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = int(status);
    if (result != CURLE_OK) {
        ex.response.body.clear();
        ex.response.headers.clear();
    }
    ex.done = true;
    curl_multi_remove_handle(mMulti, easy);
    curl_easy_cleanup(easy);
    mActive.erase(it);
}

} // namespace km
