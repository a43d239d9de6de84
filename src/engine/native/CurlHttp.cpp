/*
 * Sends HTTP requests through a libcurl that is loaded at run time and driven without waiting by
 * poll(). The library is opened when the first request starts, not in the constructor, and its
 * function table is shared by the whole process. Each request is a Transfer, which may wait in
 * `mHeld` and then lives in `mActive` under its easy handle while the callbacks fill its exchange.
 * finish() sets the status, marks the exchange done and frees the handle. If the library cannot be
 * used, each request is done as soon as it starts.
 */
#include "engine/native/CurlHttp.h"

#include "platform/log.h"

// The functions are looked up in the library once it is opened; nothing here links to it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

namespace km {

// decltype takes only the type of each function, so no symbol is needed at link time. A new entry
// needs its own lookUp() in openLibrary().
struct CurlHttp::Api {
    decltype(&curl_global_init) globalInit;
    decltype(&curl_multi_init) multiInit;
    decltype(&curl_multi_cleanup) multiCleanup;
    decltype(&curl_multi_add_handle) multiAdd;
    decltype(&curl_multi_remove_handle) multiRemove;
    decltype(&curl_multi_perform) multiPerform;
    decltype(&curl_multi_info_read) multiInfoRead;
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
};

// Owns what the callbacks and the easy handle point at, so it must outlive that handle.
struct CurlHttp::Transfer {
    const Api* api = nullptr;
    std::shared_ptr<HttpExchange> exchange;
    HttpRequest request;
    curl_slist* headers = nullptr;
    ~Transfer() {
        // start() sets `api` before it builds the list, so a list implies a usable `api`; a
        // transfer that never started has neither.
        if (headers) api->slistFreeAll(headers);
    }
};

namespace {
constexpr size_t kMaxBody = 1 << 20; // answers of this game are a few hundred bytes

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    // Any count other than `n` makes curl end the transfer with an error, and finish() then drops
    // what had arrived. The limit is 1048576 bytes: with 1048000 held, 576 more are taken and 577
    // are not.
    if (t->response.body.size() + n > kMaxBody) return 0; // aborts the transfer
    t->response.body.append(data, n);
    return n;
}

// Called by curl for each header line, the status line and the closing blank line included.
// `Content-Type: text/plain` is stored as the name `Content-Type` and the value `text/plain`.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    // The data has no terminating zero, so the length must go with it.
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A new status line (after a 100 Continue) starts the header list again.
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
        return n;
    }
    size_t colon = line.find(':');
    // The blank line ends up here. It still returns `n`, since another count would abort the
    // transfer.
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

template <class F> bool lookUp(void* handle, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(handle, name));
    return to != nullptr;
}

// Opened once per library for the whole process, and kept: curl_global_init is once only.
const CurlHttp::Api* openLibrary(const std::string& library, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, CurlHttp::Api> opened;
    std::lock_guard<std::mutex> guard(lock);
    // Only successes are stored, so after a failure another CurlHttp with the same library tries
    // again.
    if (auto it = opened.find(library); it != opened.end()) return &it->second;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "cannot open " + library;
        return nullptr;
    }
    CurlHttp::Api api{};
    bool all = lookUp(handle, "curl_global_init", api.globalInit) &&
               lookUp(handle, "curl_multi_init", api.multiInit) &&
               lookUp(handle, "curl_multi_cleanup", api.multiCleanup) &&
               lookUp(handle, "curl_multi_add_handle", api.multiAdd) &&
               lookUp(handle, "curl_multi_remove_handle", api.multiRemove) &&
               lookUp(handle, "curl_multi_perform", api.multiPerform) &&
               lookUp(handle, "curl_multi_info_read", api.multiInfoRead) &&
               lookUp(handle, "curl_easy_init", api.easyInit) &&
               lookUp(handle, "curl_easy_cleanup", api.easyCleanup) &&
               lookUp(handle, "curl_easy_setopt", api.easySetopt) &&
               lookUp(handle, "curl_easy_getinfo", api.easyGetinfo) &&
               lookUp(handle, "curl_slist_append", api.slistAppend) &&
               lookUp(handle, "curl_slist_free_all", api.slistFreeAll);
    if (!all) {
        error = library + " lacks a libcurl function";
        // May be unloaded here because none of its curl functions has been called yet.
        dlclose(handle);
        return nullptr;
    }
    if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        error = "curl_global_init failed";
        return nullptr; // the library stays loaded: it may have half set itself up
    }
    // A std::map does not move its entries when others are added, so this pointer stays valid for
    // every later caller.
    return &opened.emplace(library, api).first->second;
}
} // namespace

CurlHttp::CurlHttp(std::string library, bool held) : mLibrary(std::move(library)), mHolding(held) {
}

CurlHttp::~CurlHttp() {
    // Without `mApi` no transfer was ever started, so there are no handles to free.
    if (!mApi) return;
    for (auto& [easy, transfer] : mActive) {
        // Each handle leaves the multi handle before it is freed, and the multi handle goes last.
        // The header lists are freed by clear(), once no easy handle points at them.
        mApi->multiRemove(mMulti, easy);
        mApi->easyCleanup(easy);
    }
    mActive.clear();
    mHeld.clear();
    mApi->multiCleanup(mMulti);
}

const CurlHttp::Api* CurlHttp::api() {
    if (mOpened) return mApi;
    // Set before the attempt, so a failure is remembered: one warning, and later requests fail
    // without another try.
    mOpened = true;
    std::string error;
    const Api* api = openLibrary(mLibrary, error);
    void* multi = api ? api->multiInit() : nullptr;
    if (api && !multi) error = "curl_multi_init failed";
    if (!multi) {
        Log::warning("no HTTP library (" + error + "): every server call fails as offline");
        return nullptr;
    }
    mMulti = multi;
    // Set only together with `mMulti`, so a non-null `mApi` means that both can be used.
    mApi = api;
    return mApi;
}

std::shared_ptr<const HttpExchange> CurlHttp::send(HttpRequest request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->exchange = std::make_shared<HttpExchange>();
    transfer->request = std::move(request);
    // Copied before `transfer` is moved away. The exchange may already be done when it is
    // returned, if start() fails.
    auto exchange = transfer->exchange;
    if (mHolding)
        mHeld.push_back(std::move(transfer));
    else
        start(std::move(transfer));
    return exchange;
}

void CurlHttp::release() {
    mHolding = false;
    std::vector<std::unique_ptr<Transfer>> waiting;
    // Empties `mHeld` first, then starts the requests in the order they were sent.
    waiting.swap(mHeld);
    for (auto& t : waiting)
        start(std::move(t));
}

void CurlHttp::start(std::unique_ptr<Transfer> transfer) {
    const Api* a = api();
    CURL* easy = a ? a->easyInit() : nullptr;
    if (!easy) {
        transfer->exchange->done = true;
        return;
    }
    transfer->api = a;
    HttpRequest& r = transfer->request;
    a->easySetopt(easy, CURLOPT_URL, r.url.c_str());
    a->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which do not mix with other threads.
    a->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    a->easySetopt(easy, CURLOPT_TCP_NODELAY, 1L);
    a->easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl check that the certificate names the host asked for.
    a->easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Covers the whole transfer, in milliseconds: 2.5 seconds becomes 2500.
    a->easySetopt(easy, CURLOPT_TIMEOUT_MS, long(r.timeoutSeconds * 1000));
    a->easySetopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    // A plain pointer: the Transfer in `mActive` keeps the exchange alive until the handle is
    // gone.
    a->easySetopt(easy, CURLOPT_WRITEDATA, transfer->exchange.get());
    a->easySetopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    a->easySetopt(easy, CURLOPT_HEADERDATA, transfer->exchange.get());
    if (r.method == "GET") {
        a->easySetopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // Changes only the method's word; CURLOPT_POST below is what makes curl send the body, for
        // a PUT as well.
        if (r.method != "POST") a->easySetopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        a->easySetopt(easy, CURLOPT_POST, 1L);
        const std::string& body = r.body ? *r.body : std::string();
        // Must come before CURLOPT_COPYPOSTFIELDS, which copies that many bytes at once; without a
        // size curl would stop at the first zero byte.
        a->easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        a->easySetopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    for (auto& [name, value] : r.headers)
        transfer->headers = a->slistAppend(transfer->headers, (name + ": " + value).c_str());
    // Never wait for a 100 Continue that a small body does not need.
    transfer->headers = a->slistAppend(transfer->headers, "Expect:");
    // curl keeps the pointer and does not copy the list, so ~Transfer() frees it only after the
    // handle has been cleaned up.
    a->easySetopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (a->multiAdd(mMulti, easy) != CURLM_OK) {
        a->easyCleanup(easy);
        transfer->exchange->done = true;
        return;
    }
    // Keyed by the easy handle, because that is what poll() gets back from curl for a finished
    // transfer.
    mActive.emplace(easy, std::move(transfer));
}

void CurlHttp::poll() {
    // Also guards `mApi`, which is null until a request has opened the library.
    if (mActive.empty()) return;
    int running = 0;
    mApi->multiPerform(mMulti, &running);
    int queued = 0;
    while (CURLMsg* msg = mApi->multiInfoRead(mMulti, &queued)) {
        // The handle and result are passed by value, since removing the handle in finish() makes
        // `msg` invalid.
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
}

void CurlHttp::finish(void* easy, int result) {
    auto it = mActive.find(easy);
    if (it == mActive.end()) return;
    HttpExchange& ex = *it->second->exchange;
    long status = 0;
    // An HTTP error such as 404 is still CURLE_OK and keeps its status and body; status 0 is for
    // transfers that failed.
    if (result == CURLE_OK) mApi->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = int(status);
    // A transfer cut off by the time-out or the size limit may have left part of an answer, which
    // must not be taken for a whole one.
    if (result != CURLE_OK) {
        ex.response.body.clear();
        ex.response.headers.clear();
    }
    ex.done = true;
    mApi->multiRemove(mMulti, easy);
    mApi->easyCleanup(easy);
    // Destroys the Transfer and its header list, so it follows easyCleanup(); `ex` must not be
    // used after it.
    mActive.erase(it);
}

} // namespace km
