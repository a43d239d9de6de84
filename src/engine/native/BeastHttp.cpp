/*
 * Runs HTTP requests without blocking the caller: send() returns a shared exchange straight away,
 * and later poll() calls bring it to its end. A request is checked and its address split up, then
 * it goes to an Exchange on the local io_context for http, or through the loaded module's function
 * table for https. The first https request starts a thread that opens the module; requests wait in
 * `tls.waiting` until settleTls(), run at the start of poll(), sees the thread's result and hands
 * them on. An answer is written into the exchange before `done` is set.
 */
#include "engine/native/BeastHttp.h"

#include "engine/native/BeastExchange.h"
#include "engine/native/TlsModuleAbi.h"
#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <optional>
#include <thread>
#include <unistd.h>

#ifndef KORRIMO_TLS_MODULE
// A bare file name: moduleBesideExecutable() puts the executable's folder in front of it.
#define KORRIMO_TLS_MODULE "korrimo-tls.so"
#endif

namespace km {

using namespace beastio;
// The public header states this limit without including Boost, so the number exists twice;
// changing one alone stops the build.
static_assert(BeastHttp::MAX_BODY == beastio::MAX_BODY);

namespace {

// Control characters or spaces would end the request line or a header early, letting a
// value write headers of its own.
bool plain(std::string_view s, bool spaces) {
    // Unsigned, so that bytes of UTF-8 text pass: 0xC3 is 195 here, but as a signed char it would
    // be -61 and count as below 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || (c == ' ' && !spaces)) return false;
    return true;
}

// http://host[:port][/path][?query]; nothing else (no user names, no other schemes).
std::optional<Target> parseUrl(std::string_view url) {
    Target t;
    if (url.rfind("https://", 0) == 0) {
        t.tls = true;
        url.remove_prefix(8);
    } else if (url.rfind("http://", 0) == 0) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!plain(url, false)) return std::nullopt;
    // `host:8080/a?b=1#c` splits into the authority `host:8080` and the rest `/a?b=1#c`. With none
    // of the three characters present, the whole text is the authority.
    size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    // A fragment is not part of an HTTP request: `/a?b=1#c` becomes `/a?b=1`. Without a '#',
    // find() gives npos and substr() keeps everything.
    rest = rest.substr(0, rest.find('#'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    // An IPv6 address holds colons of its own, so its port is looked for only after the closing
    // bracket.
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // The length limit here and the digit check below must stay ahead of std::stoi: with at most
    // five digits the value is 99999 or less, so the conversion can neither throw nor overflow.
    if (host.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (!port.empty() && (std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535))
        return std::nullopt;
    t.host = std::string(host);
    // An empty port, as in `host` or `host:`, takes the default of the scheme.
    t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
    t.hostHeader = std::string(authority);
    // The request line needs a path that starts with a slash: an empty rest becomes `/`, `?q=1`
    // becomes `/?q=1`, and `/a` stays as it is.
    t.path = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    return t;
}

// Never a search path, the current folder or the environment: the module runs with the
// game's rights, so only the file installed beside the game is opened.
std::string moduleBesideExecutable() {
    char exe[PATH_MAX];
    // readlink() writes no terminating zero, so the string is built from the returned count.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // An empty path has no slash, so openModule() turns it down and https requests fail.
    if (n <= 0) return {};
    std::string path(exe, size_t(n));
    // Keeps everything up to and including the last slash: `/opt/game/run` gives `/opt/game/` plus
    // the module's name.
    return path.substr(0, path.rfind('/') + 1) + KORRIMO_TLS_MODULE;
}

// Borrows the characters: the view holds only while `s` is alive and unchanged.
KmTlsText view(const std::string& s) {
    return {s.data(), s.size()};
}
} // namespace

// The state behind BeastHttp. Its lists are touched on the main thread only; `tls` is the one part
// shared with the opener thread.
struct BeastHttp::Impl {
    using PlainCall = Exchange<beast::tcp_stream>;

    // The https module and this transport's client in it. The opener thread writes `api`,
    // `client`, `error` and `openMs`, then publishes `state`; the main thread reads them only
    // once it has seen the state change.
    struct Tls {
        // Moves from CLOSED to OPENING and then to OPEN or FAILED, with no way back: a transport
        // tries to open its module once.
        enum : int { CLOSED, OPENING, OPEN, FAILED };
        std::string path;
        std::atomic<int> state{CLOSED};
        // Stays OPENING until settleTls() has joined the thread, so code that finds OPEN or FAILED
        // here may read the thread's results.
        int seen = CLOSED; // the main thread's view of `state`
        std::thread opener;
        const KmTlsApi* api = nullptr;
        void* client = nullptr;
        std::string error;
        double openMs = 0;
        std::vector<std::pair<std::shared_ptr<HttpExchange>, Request>> waiting; // until open
    };
    // The context pointer given to the module with each request. It lives on the heap, so its
    // address stays the same while `tlsCalls` grows or shrinks.
    struct TlsCall {
        Impl* impl;
        std::shared_ptr<HttpExchange> exchange;
    };

    explicit Impl(std::string module) { tls.path = std::move(module); }
    // Stopped exchanges do not call back, so `active` does not change under the loop. The thread
    // is joined before `client` is read, because the thread writes it.
    ~Impl() {
        for (auto& c : active)
            c->stop();
        if (tls.opener.joinable()) tls.opener.join(); // a few milliseconds at most
        if (tls.client) tls.api->destroy(tls.client);
    }

    void start(std::shared_ptr<HttpExchange> exchange, HttpRequest request);
    void startPlain(std::shared_ptr<HttpExchange> exchange, Request request);
    void startTls(std::shared_ptr<HttpExchange> exchange, Request request);
    void sendTls(std::shared_ptr<HttpExchange> exchange, const Request& request);
    void settleTls();
    static void openModule(Tls& tls);
    static void tlsFinished(void* context, int status, const KmTlsHeader* headers, size_t headerCount,
                            KmTlsText body);

    // Declared before `active` and so destroyed after it: the sockets and timers of the exchanges
    // belong to this context.
    net::io_context io{1};
    bool holding = false;
    std::vector<std::shared_ptr<PlainCall>> active;
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> held; // until release()
    Tls tls;
    std::vector<std::unique_ptr<TlsCall>> tlsCalls;
};

void BeastHttp::Impl::start(std::shared_ptr<HttpExchange> exchange, HttpRequest request) {
    bool clean = !request.method.empty() && plain(request.method, false);
    // A colon in a name is refused because the first colon of a header line ends the name. Spaces
    // are allowed in values only.
    for (auto& [name, value] : request.headers)
        clean = clean && !name.empty() && plain(name, false) && name.find(':') == std::string::npos &&
                plain(value, true);
    std::optional<Target> target = clean ? parseUrl(request.url) : std::nullopt;
    // A refused request ends here, before anything is queued or connected, so send() can return an
    // exchange that is already done.
    if (!target) {
        exchange->done = true;
        return;
    }
    // Filled by position: the order must follow the fields of beastio::Request.
    Request checked{std::move(request.method), std::move(*target), std::move(request.headers),
                    std::move(request.body), request.timeoutSeconds};
    if (checked.target.tls)
        startTls(std::move(exchange), std::move(checked));
    else
        startPlain(std::move(exchange), std::move(checked));
}

void BeastHttp::Impl::startPlain(std::shared_ptr<HttpExchange> exchange, Request request) {
    // The callback holds a plain `this`, which is valid because ~Impl() stops every active call
    // first.
    auto call = std::make_shared<PlainCall>(
        io, beast::tcp_stream(io), std::move(request),
        [this, exchange](PlainCall& ended, int status, PlainCall::Response* answer) {
            HttpResponse& r = exchange->response;
            if (answer) {
                for (auto& field : *answer)
                    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
                r.body = std::move(answer->body());
            }
            r.status = status;
            exchange->done = true;
            // Erasing drops only the list's reference; the handler that is running holds its own,
            // so `ended` outlives this callback.
            for (size_t i = 0; i < active.size(); ++i) {
                if (active[i].get() == &ended) {
                    active.erase(active.begin() + long(i));
                    break;
                }
            }
        });
    // Listed before begin(), which has a path that ends the exchange at once: the callback must
    // find the entry to remove it, or inFlight() would go on counting it.
    active.push_back(call);
    call->begin();
}

// Reached from start() for new requests and again from settleTls() for those that waited;
// `tls.seen` decides what happens each time.
void BeastHttp::Impl::startTls(std::shared_ptr<HttpExchange> exchange, Request request) {
    switch (tls.seen) {
    case Tls::OPEN:
        sendTls(std::move(exchange), request);
        return;
    case Tls::FAILED:
        exchange->done = true;
        return;
    case Tls::OPENING:
        tls.waiting.emplace_back(std::move(exchange), std::move(request));
        return;
    default:
        break;
    }
    // Mapping and relocating libssl and libcrypto takes milliseconds: never on a frame.
    if (tls.path.empty()) tls.path = moduleBesideExecutable();
    tls.waiting.emplace_back(std::move(exchange), std::move(request));
    tls.seen = Tls::OPENING;
    // Stored before the thread exists: done afterwards, it could overwrite the thread's OPEN or
    // FAILED, and the waiting requests would never be settled.
    tls.state.store(Tls::OPENING);
    try {
        tls.opener = std::thread(openModule, std::ref(tls));
    } catch (const std::exception& e) {
        tls.error = e.what();
        // `seen` stays OPENING, so the next settleTls() logs the error and ends the waiting
        // requests just as after a failed load.
        tls.state.store(Tls::FAILED);
    }
}

// Runs on the opener thread. The chain of steps stops at the first that fails and leaves `client`
// null, which is what decides between OPEN and FAILED at the end.
void BeastHttp::Impl::openModule(Tls& tls) {
    auto began = std::chrono::steady_clock::now();
    void* client = nullptr;
    try {
        // dlerror() may return null, from which a std::string must not be built.
        auto failure = [] {
            const char* why = ::dlerror();
            return std::string(why ? why : "unknown failure");
        };
        void* handle = nullptr;
        KmTlsEntry entry = nullptr;
        const KmTlsApi* api = nullptr;
        char error[256] = "";
        // A bare name would send dlopen through the library search path.
        if (tls.path.find('/') == std::string::npos)
            tls.error = "not a path to a file";
        else if (!(handle = ::dlopen(tls.path.c_str(), RTLD_NOW | RTLD_LOCAL)))
            tls.error = failure();
        else if (!(entry = reinterpret_cast<KmTlsEntry>(::dlsym(handle, KORRIMO_TLS_ENTRY))))
            tls.error = failure();
        else if (!(api = entry()) || api->abi != KORRIMO_TLS_ABI)
            tls.error = "the module is of another version";
        else if (!(client = api->create(error, sizeof error)))
            tls.error = error;
        else
            tls.api = api;
        // An open module stays for the whole process: OpenSSL's state and the module's
        // statics are never torn down while another transport may use them.
        if (handle && !client) ::dlclose(handle);
        tls.client = client;
        tls.openMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    } catch (...) {
        // An exception leaving a thread's function would end the process, so it becomes FAILED
        // instead.
        client = nullptr;
    }
    // Must stay the last access to `tls`: the release pairs with the acquire in settleTls(), which
    // makes the fields written above visible to the main thread.
    tls.state.store(client ? Tls::OPEN : Tls::FAILED, std::memory_order_release);
}

void BeastHttp::Impl::settleTls() {
    if (tls.seen != Tls::OPENING) return;
    int now = tls.state.load(std::memory_order_acquire);
    if (now == Tls::OPENING) return;
    // Not joinable when the thread could not be started.
    if (tls.opener.joinable()) tls.opener.join(); // it has finished: no wait
    tls.seen = now;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", tls.openMs);
    if (now == Tls::OPEN)
        Log::info("https module " + tls.path + " opened in " + ms + " ms");
    else
        Log::error("https module " + tls.path + " could not be opened (" + tls.error +
                   "): https requests fail as offline");
    std::vector<std::pair<std::shared_ptr<HttpExchange>, Request>> waiting;
    // `seen` is already OPEN or FAILED, so startTls() sends or fails each request, in the order
    // they came, and puts none back in the queue.
    waiting.swap(tls.waiting);
    for (auto& [exchange, request] : waiting)
        startTls(std::move(exchange), std::move(request));
}

// The views in `r` point into `request` and the local `headers`, so they are valid only until this
// function returns.
void BeastHttp::Impl::sendTls(std::shared_ptr<HttpExchange> exchange, const Request& request) {
    std::vector<KmTlsHeader> headers;
    headers.reserve(request.headers.size());
    for (auto& [name, value] : request.headers)
        headers.push_back({view(name), view(value)});
    KmTlsRequest r{};
    r.method = view(request.method);
    r.host = view(request.target.host);
    r.port = view(request.target.port);
    r.hostHeader = view(request.target.hostHeader);
    r.path = view(request.target.path);
    r.headers = headers.data();
    r.headerCount = headers.size();
    if (request.body) r.body = view(*request.body);
    // Tells an empty body from none at all; both have size 0.
    r.hasBody = request.body ? 1 : 0;
    r.timeoutSeconds = request.timeoutSeconds;
    auto call = std::make_unique<TlsCall>(TlsCall{this, exchange});
    // On 0 the request ends here and the context is freed on return; otherwise `tlsCalls` owns it
    // until tlsFinished().
    if (tls.api->start(tls.client, &r, &Impl::tlsFinished, call.get()) == 0) {
        exchange->done = true;
        return;
    }
    tlsCalls.push_back(std::move(call));
}

void BeastHttp::Impl::tlsFinished(void* context, int status, const KmTlsHeader* headers, size_t headerCount,
                                  KmTlsText body) {
    auto* call = static_cast<TlsCall*>(context);
    Impl& impl = *call->impl;
    HttpResponse& r = call->exchange->response;
    // The caller is the module, so no exception may pass out of this callback.
    try {
        for (size_t i = 0; status != 0 && i < headerCount; ++i)
            r.headers.emplace_back(std::string(headers[i].name.data, headers[i].name.size),
                                   std::string(headers[i].value.data, headers[i].value.size));
        if (status != 0 && body.data) r.body.assign(body.data, body.size);
    } catch (...) {
        // Out of memory for the answer: as lost as no answer at all.
        status = 0;
        r.headers.clear();
        r.body.clear();
    }
    r.status = status;
    call->exchange->done = true;
    for (size_t i = 0; i < impl.tlsCalls.size(); ++i) {
        if (impl.tlsCalls[i].get() == call) {
            // Frees `call`, so nothing may use it from here on.
            impl.tlsCalls.erase(impl.tlsCalls.begin() + long(i));
            break;
        }
    }
}

BeastHttp::BeastHttp(bool held, std::string tlsModule) : mImpl(std::make_unique<Impl>(std::move(tlsModule))) {
    mImpl->holding = held;
}

BeastHttp::~BeastHttp() = default;

std::shared_ptr<const HttpExchange> BeastHttp::send(HttpRequest request) {
    auto exchange = std::make_shared<HttpExchange>();
    if (mImpl->holding)
        mImpl->held.emplace_back(exchange, std::move(request));
    else
        mImpl->start(exchange, std::move(request));
    return exchange;
}

void BeastHttp::release() {
    mImpl->holding = false;
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> waiting;
    // Takes the list out first, then starts the requests in the order they were sent.
    waiting.swap(mImpl->held);
    for (auto& [exchange, request] : waiting)
        mImpl->start(std::move(exchange), std::move(request));
}

void BeastHttp::poll() {
    Impl& impl = *mImpl;
    // Comes first, so that requests leaving the queue are driven in this same poll().
    impl.settleTls();
    if (!impl.active.empty()) {
        // An io_context that runs out of work stops itself, and poll() then does nothing until it
        // is restarted.
        if (impl.io.stopped()) impl.io.restart();
        impl.io.poll();
    }
    // An entry here exists only after a successful start() in the module, so `api` and `client`
    // are set.
    if (!impl.tlsCalls.empty()) impl.tls.api->poll(impl.tls.client);
}

size_t BeastHttp::inFlight() const {
    // A request sits in one of these lists at a time, so none is counted twice.
    return mImpl->active.size() + mImpl->held.size() + mImpl->tls.waiting.size() + mImpl->tlsCalls.size();
}

} // namespace km
