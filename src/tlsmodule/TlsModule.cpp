// korrimo-tls.so: the https side of BeastHttp, kept out of the executables so that libssl and
// libcrypto are mapped only once the game first speaks https. OpenSSL through Boost.Asio's
// TLS stream: the peer's certificate is checked against the trusted roots, and its name or
// address against the host asked for; host names go in the handshake (SNI); TLS 1.2 or later.
// Cannot: anything but the exchange itself; the game checks and parses the request first.
#include "engine/native/BeastExchange.h"
#include "engine/native/TlsModuleAbi.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>
#include <vector>

namespace km::beastio {

namespace ssl = net::ssl;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <> struct StreamSteps<TlsStream> {
    static bool prepare(TlsStream& stream, const Target& target) {
        beast::error_code ec;
        net::ip::make_address(target.host, ec);
        // Host names go in the handshake (SNI); a bare address may not.
        if (ec && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) return false;
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(target.host));
        return true;
    }
    template <class Handler> static void handshake(TlsStream& stream, Handler&& done) {
        stream.async_handshake(ssl::stream_base::client, std::forward<Handler>(done));
    }
};

namespace {

void trustRoots(ssl::context& tls) {
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.set_verify_mode(ssl::verify_peer);
    // The hashed folder of trusted roots is read a certificate at a time, as a handshake
    // needs one; the bundle file would put all of them in memory at once (1.5 MB).
    // OpenSSL's own variables name other roots, as for any OpenSSL program.
    SSL_CTX* ctx = tls.native_handle();
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    const char* file = std::getenv(X509_get_default_cert_file_env());
    std::string folder = dir ? dir : X509_get_default_cert_dir();
    bool roots = file && SSL_CTX_load_verify_file(ctx, file) == 1;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        roots = SSL_CTX_load_verify_dir(ctx, folder.c_str()) == 1 || roots;
    // Neither there: OpenSSL's built-in places (the bundle), so such a system verifies too.
    if (!roots) SSL_CTX_set_default_verify_paths(ctx);
}

std::string text(KmTlsText t) {
    return t.data ? std::string(t.data, t.size) : std::string();
}

struct Client {
    using Call = Exchange<TlsStream>;

    Client() : tls(ssl::context::tls_client) { trustRoots(tls); }
    ~Client() {
        for (auto& c : active)
            c->stop();
    }

    void finish(Call& call, KmTlsFinished finished, void* context, int status, Call::Response* answer) {
        std::vector<KmTlsHeader> headers;
        KmTlsText body{nullptr, 0};
        try {
            if (answer) {
                for (auto& field : *answer) {
                    auto name = field.name_string();
                    auto value = field.value();
                    headers.push_back({{name.data(), name.size()}, {value.data(), value.size()}});
                }
                body = {answer->body().data(), answer->body().size()};
            }
        } catch (...) {
            // No room for the list of headers: as lost as no answer, but the game hears of it.
            status = 0;
            headers.clear();
            body = {nullptr, 0};
        }
        // The call stays alive until its handler returns, whatever is erased here.
        for (size_t i = 0; i < active.size(); ++i) {
            if (active[i].get() == &call) {
                active.erase(active.begin() + long(i));
                break;
            }
        }
        finished(context, status, headers.data(), headers.size(), body);
    }

    ssl::context tls;
    net::io_context io{1};
    std::vector<std::shared_ptr<Call>> active;
};

void* create(char* error, size_t errorSize) {
    try {
        return new Client();
    } catch (const std::exception& e) {
        if (error && errorSize) std::snprintf(error, errorSize, "%s", e.what());
    } catch (...) {
        if (error && errorSize) std::snprintf(error, errorSize, "unknown failure");
    }
    return nullptr;
}

void destroy(void* client) {
    try {
        delete static_cast<Client*>(client);
    } catch (...) {
    }
}

int start(void* handle, const KmTlsRequest* r, KmTlsFinished finished, void* context) {
    if (!handle || !r || !finished) return 0;
    auto& client = *static_cast<Client*>(handle);
    try {
        Request request;
        request.method = text(r->method);
        request.target.tls = true;
        request.target.host = text(r->host);
        request.target.port = text(r->port);
        request.target.hostHeader = text(r->hostHeader);
        request.target.path = text(r->path);
        for (size_t i = 0; i < r->headerCount; ++i)
            request.headers.emplace_back(text(r->headers[i].name), text(r->headers[i].value));
        if (r->hasBody) request.body = text(r->body);
        request.timeoutSeconds = r->timeoutSeconds;
        auto call = std::make_shared<Client::Call>(
            client.io, TlsStream(beast::tcp_stream(client.io), client.tls), std::move(request),
            [&client, finished, context](Client::Call& ended, int status, Client::Call::Response* answer) {
                client.finish(ended, finished, context, status, answer);
            });
        // Begun from the next poll, so that `finished` never runs inside start().
        net::post(client.io, [call] { call->begin(); });
        client.active.push_back(std::move(call));
        return 1;
    } catch (...) {
        return 0;
    }
}

size_t poll(void* handle) {
    if (!handle) return 0;
    auto& client = *static_cast<Client*>(handle);
    try {
        if (client.active.empty()) return 0;
        if (client.io.stopped()) client.io.restart();
        client.io.poll();
    } catch (...) {
        // A handler that threw leaves its exchange to its timer.
    }
    return client.active.size();
}

} // namespace
} // namespace km::beastio

extern "C" __attribute__((visibility("default"))) const KmTlsApi* korrimo_tls_api(void) {
    static const KmTlsApi api{KORRIMO_TLS_ABI, km::beastio::create, km::beastio::destroy, km::beastio::start,
                              km::beastio::poll};
    return &api;
}
