// korrimo-server speaking TLS itself: the handshake it takes and the ones it refuses, and the
// cookie it marks Secure.
#include "ServerHarness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace km::server::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A throwaway certificate for 127.0.0.1 and its key, made with the openssl command line.
struct Certificate {
    explicit Certificate(const TempDir& dir) : cert(dir.path() + "/cert.pem"), key(dir.path() + "/key.pem") {
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                          " -subj /CN=127.0.0.1 -keyout " +
                          key + " -out " + cert + " 2>/dev/null";
        made = std::system(cmd.c_str()) == 0;
    }
    std::string cert, key;
    bool made = false;
};

// One TLS connection with no check of the server's certificate (it is the test's own),
// limited to the protocol versions given. Every step fails rather than waits past 3 s.
class TlsClient {
public:
    TlsClient(int port, int minVersion, int maxVersion)
        : mCtx(net::ssl::context::tls_client), mStream(mIo, mCtx) {
        // On the stream's own SSL object: it took the context's settings when it was made.
        SSL* c = mStream.native_handle();
        SSL_set_security_level(c, 0); // so the old versions are offered at all
        SSL_set_min_proto_version(c, minVersion);
        SSL_set_max_proto_version(c, maxVersion);
        SSL_set_cipher_list(c, "DEFAULT:@SECLEVEL=0");
        boost::system::error_code ec;
        mStream.lowest_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), uint16_t(port)), ec);
        if (ec) return;
        timeval tv{3, 0};
        setsockopt(mStream.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        mStream.handshake(net::ssl::stream_base::client, ec);
        mShaken = !ec;
    }
    bool handshaken() const { return mShaken; }
    int version() { return SSL_version(mStream.native_handle()); }
    // Sends one request and reads one answer (headers and a Content-Length body).
    std::string exchange(const std::string& request) {
        boost::system::error_code ec;
        net::write(mStream, net::buffer(request), ec);
        if (ec) return {};
        std::string out;
        char buf[4096];
        for (;;) {
            size_t n = mStream.read_some(net::buffer(buf), ec);
            out.append(buf, n);
            size_t end = out.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = out.find("Content-Length: ");
                size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
                if (out.size() >= end + 4 + length) return out;
            }
            if (ec) return out;
        }
    }

private:
    net::io_context mIo;
    net::ssl::context mCtx;
    net::ssl::stream<tcp::socket> mStream;
    bool mShaken = false;
};

std::string loginRequest() {
    std::string body = seal(R"({"device_id":"tls-device"})");
    std::string head = "POST /lw/auth2 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : gameHeaders())
        head += k + ": " + v + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(TlsServerTest, ServesTls12AndLaterWithASecureCookieAndRefusesOlderOrPlain) {
    TempDir dir;
    Certificate cert(dir);
    ASSERT_TRUE(cert.made);
    ServerProcess server;
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db",
                              "--tls-cert", cert.cert, "--tls-key", cert.key}))
        << server.error();

    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        TlsClient client(server.port(), version, version);
        ASSERT_TRUE(client.handshaken()) << version;
        std::string login = client.exchange(loginRequest());
        EXPECT_EQ(login.rfind("HTTP/1.1 200", 0), 0u) << login.substr(0, 200);
        size_t cookie = login.find("Set-Cookie: km_session=");
        ASSERT_NE(cookie, std::string::npos);
        std::string line = login.substr(cookie, login.find("\r\n", cookie) - cookie);
        EXPECT_NE(line.find("; Secure"), std::string::npos) << line;
        // The next request on the same connection, which has been waiting kept alive.
        std::string config = client.exchange("GET /api/block/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(config.rfind("HTTP/1.1 200", 0), 0u) << config.substr(0, 200);
    }
    for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        TlsClient old(server.port(), version, version);
        EXPECT_FALSE(old.handshaken()) << version << " negotiated " << old.version();
    }
    // Plain HTTP to the TLS port is no HTTP answer.
    Reply plain = request("GET", server.url() + "/api/block/config");
    EXPECT_NE(plain.status, 200);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(TlsServerTest, RefusesToStartWithoutAUsableCertificateAndKey) {
    TempDir dir;
    Certificate one(dir);
    ASSERT_TRUE(one.made);
    TempDir otherDir;
    Certificate other(otherDir);
    ASSERT_TRUE(other.made);
    const std::string db = "sqlite:" + dir.path() + "/s.db";
    const std::vector<std::string> bad[] = {
        {"--tls-cert", one.cert},                         // no key
        {"--tls-key", one.key},                           // no certificate
        {"--tls-cert", one.cert, "--tls-key", other.key}, // someone else's key
        {"--tls-cert", dir.path() + "/none.pem", "--tls-key", one.key},
    };
    for (const auto& tls : bad) {
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--db", db};
        args.insert(args.end(), tls.begin(), tls.end());
        ServerProcess p;
        EXPECT_FALSE(p.start(args)) << tls.back();
    }
}

} // namespace
} // namespace km::server::test
