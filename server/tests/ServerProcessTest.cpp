// korrimo-server as a process: its limits, its access log and its shutdown, over loopback.
#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace km::server::test {
namespace {

// A bare TCP socket, for bytes a proper HTTP client would not send: broken framing, half a body,
// or nothing at all. Destroying the object closes the connection, which is how a test gives a slot
// back.
class RawConnection {
public:
    // From 127.0.0.1, or from another loopback address.
    explicit RawConnection(int port, const char* from = nullptr) {
        mFd = socket(AF_INET, SOCK_STREAM, 0);
        // Binding first sets the source address the server sees; the port stays 0, so the system
        // picks one. If the bind fails, connected() stays false.
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { close(mFd); }
    bool connected() const { return mConnected; }
    void send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed peer into an error instead of a SIGPIPE that would end the test process.
            // The error is not reported, because a server may refuse an oversized request before
            // all of it is sent.
            ssize_t n = ::send(mFd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += size_t(n);
        }
    }
    // Everything until the peer closes or `seconds` pass.
    std::string readAll(double seconds) {
        std::string out;
        // The time limit spans all reads together. An empty result therefore means either that the
        // peer closed without a word or that nothing came in time.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int left = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) break;
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char buf[4096];
            ssize_t n = recv(mFd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }

private:
    int mFd = -1;
    bool mConnected = false;
};

// The status begins after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413. An
// empty or foreign response gives 0, which matches no expected status.
int statusOf(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(response.substr(9, 3));
}

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Limits small enough to reach quickly: 2048 bytes for a body or headers, 8192 for a
        // submitted game, 1 s for a request, 2 s idle and 8 connections. The waits and sizes in
        // the tests below depend on these numbers.
        std::string settings =
            writeSettings(dir, std::string(40, 'k'),
                          R"("max_body_bytes":2048,"max_submit_bytes":8192,"max_header_bytes":2048,)"
                          R"("request_seconds":1,)"
                          R"("idle_seconds":2,"max_connections":8)");
        ASSERT_TRUE(server.start(
            {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db", "--settings", settings}))
            << server.error();
    }
    // Members are destroyed in reverse order, so the server is stopped before the folder holding
    // its database is removed. Keep dir declared first.
    TempDir dir;
    ServerProcess server;
};

// The sizes sit on both sides of each limit: 2048 bytes are read and fail later with 400, while
// 2049 give 413. The chunk size "1000" is hexadecimal, so that body is 4096 bytes. The slow client
// promises 100 bytes and sends 3, so only the 1 s request limit can answer it.
TEST_F(ServerProcessTest, OversizedSlowAndMalformedRequestsGetA4xxEnvelope) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"body over the limit",
         "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'), 413},
        {"body one past the limit",
         "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2049\r\n\r\n" + std::string(2049, 'a'), 413},
        {"body at the limit, read and found not sealed",
         "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'a'), 400},
        {"a finished game past the limit of other bodies, read and found without a session",
         "POST /lb/submit HTTP/1.1\r\nHost: x\r\nContent-Length: 8192\r\n\r\n" + std::string(8192, 'a'), 401},
        {"a finished game past its own limit",
         "POST /lb/submit HTTP/1.1\r\nHost: x\r\nContent-Length: 8193\r\n\r\n" + std::string(8193, 'a'), 413},
        {"chunked body over the limit",
         "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
             std::string(4096, 'a') + "\r\n0\r\n\r\n",
         413},
        {"headers over the limit",
         "GET /api/block/config HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'h') + "\r\n\r\n", 431},
        {"a negative chunk size",
         "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc\r\n0\r\n\r\n",
         400},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"slow client", "POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", 408},
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
    };
    for (const Case& c : cases) {
        // Each case gets a new connection, so a refused request cannot affect the next one.
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.bytes);
        // Four seconds outlast both the 1 s request limit and the 2 s idle limit, so the 408 has
        // time to arrive.
        std::string res = conn.readAll(4);
        EXPECT_EQ(statusOf(res), c.status) << c.name << ": " << res.substr(0, 200);
        // The JSON body must repeat the HTTP status as its code.
        EXPECT_NE(res.find("\"code\":" + std::to_string(c.status)), std::string::npos) << c.name;
    }
}

TEST_F(ServerProcessTest, IdleConnectionsCloseAndTheCapHolds) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<RawConnection>(server.port()));
    // connect can succeed before the server has accepted the connection. The pause lets it count
    // all eight before the ninth arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawConnection extra(server.port());
    extra.send("GET /api/block/config HTTP/1.1\r\nHost: x\r\n\r\n");
    // The 1 s wait is shorter than the 2 s idle limit, so the eight silent connections still hold
    // their slots during it.
    EXPECT_EQ(extra.readAll(1), "") << "a ninth connection is closed unanswered";
    // The idle deadline frees the slots.
    EXPECT_EQ(idle[0]->readAll(4), "");
    // The other seven were opened at about the same time as the first; the pause gives the server
    // time to close them too and free their slots.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(request("GET", server.url() + "/api/block/config").status, 200);
}

// Plants recognisable values in a body, a query string and a cookie, then checks that the log
// names the requests and their statuses but contains none of those values.
TEST_F(ServerProcessTest, AccessLogHoldsNoBodiesNoCookiesNoQueries) {
    Reply login =
        request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"secret-device"})"), gameHeaders());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.header("Set-Cookie");
    ASSERT_FALSE(cookie.empty());
    // Only the name=value pair goes back to the server; the attributes after the semicolon are
    // dropped.
    std::string pair = cookie.substr(0, cookie.find(';'));
    request("PUT", server.url() + "/lw/user/info?token=query-secret",
            seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":0})"),
            {{"Cookie", pair}});
    // A refusal the collector logs tells the device by a tag.
    Reply refused = request(
        "POST", server.url() + "/collect/events",
        R"({"device_id":"secret-device","offset":0,"next":9,"lines":["{\"properties\":{\"publisher_revenue\":1e300}}"]})",
        {{"Cookie", pair}});
    // The collector refuses the line with the revenue of 1e300, yet the request as a whole still
    // succeeds; the refusal shows only in the log.
    EXPECT_EQ(refused.status, 200) << refused.body;
    // Waiting for the exit before reading means the log can no longer grow while it is checked.
    EXPECT_EQ(server.terminate(), 0);
    std::string log = server.errText();
    EXPECT_NE(log.find("collector refused 1 line(s) of device "), std::string::npos) << log;
    EXPECT_NE(log.find("POST /lw/auth2 200"), std::string::npos) << log;
    EXPECT_NE(log.find("PUT /lw/user/info 200"), std::string::npos) << log;
    // "km_session=" is 11 characters long, so substr(11) leaves the bare session token. Sealing
    // the same JSON again under the fixed key and IV gives the same text as the login body, so the
    // sealed form can be searched for as well.
    for (const std::string& secret : {std::string("secret-device"), std::string("query-secret"),
                                      pair.substr(11), seal(R"({"device_id":"secret-device"})")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The headers announce the full length but only 10 bytes of the body follow, so the request is
// still open when SIGTERM arrives. The server must take the rest, answer the login and then exit
// with 0.
TEST_F(ServerProcessTest, SigtermLetsTheRequestInFlightFinish) {
    std::string body = seal(R"({"device_id":"late-device"})");
    RawConnection conn(server.port());
    conn.send("POST /lw/auth2 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body.substr(0, 10));
    // This pause and the 200 ms one below add up to 0.7 s, which has to stay under the fixture's 1
    // s request limit or the answer would be 408.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the server has read the headers
    // terminate blocks until the process exits, and the process waits for the rest of the body, so
    // the two must run on different threads.
    std::thread stopper([this] { EXPECT_EQ(server.terminate(), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    conn.send(body.substr(10));
    std::string res = conn.readAll(4);
    // Joined before the checks, so the thread is finished with the server object before the
    // fixture is torn down.
    stopper.join();
    EXPECT_EQ(statusOf(res), 200) << res;
    EXPECT_NE(res.find("Connection: close"), std::string::npos);
    EXPECT_NE(res.find("Set-Cookie: km_session="), std::string::npos);
}

// Appends to the game's headers and replaces none of them.
std::vector<std::pair<std::string, std::string>> withHeader(const char* name, const std::string& value) {
    auto h = gameHeaders();
    h.emplace_back(name, value);
    return h;
}

// Three connections from one address use up its share while five of the eight global slots stay
// free, so the refusal can come only from the limit per address.
TEST(ServerLimitsTest, ConnectionsAreCappedPerAddressUnderTheGlobalCap) {
    TempDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db", "--settings",
         writeSettings(dir, std::string(40, 'k'), R"("max_connections":8,"max_connections_per_address":3)")}))
        << server.error();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<RawConnection>(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string get = "GET /api/block/config HTTP/1.1\r\nHost: x\r\n\r\n";
    RawConnection fourth(server.port());
    fourth.send(get);
    std::string refused = fourth.readAll(2);
    // Unlike the global cap, which closes a connection unanswered, the address cap answers with
    // 429 and says when to retry.
    EXPECT_EQ(statusOf(refused), 429) << refused;
    EXPECT_NE(refused.find("Retry-After: "), std::string::npos);
    RawConnection other(server.port(), "127.0.0.2");
    ASSERT_TRUE(other.connected());
    other.send(get);
    EXPECT_EQ(statusOf(other.readAll(1)), 200) << "another address still gets in";
    // Destroying the held connection closes its socket; the pause lets the server notice before
    // the next attempt.
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawConnection again(server.port());
    again.send(get);
    EXPECT_EQ(statusOf(again.readAll(1)), 200) << "a closed connection frees its address's slot";
}

// The login bucket of an address, as a trusted proxy names it and as an untrusted one cannot.
TEST(ServerLimitsTest, ForwardedForCountsOnlyFromATrustedProxy) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* trusted;
        std::vector<std::pair<std::string, int>> logins; // X-Forwarded-For ("" for none), status
    } cases[] = {
        {"trusted",
         "127.0.0.1",
         {{"10.1.1.1", 200},
          {"10.1.1.1", 429},
          {"10.1.1.2", 200},
          {"10.9.9.9, 10.1.1.1", 429},  // the client's own first hop is not believed
          {"10.1.1.3, 127.0.0.1", 200}, // the proxy's own hop is passed over
          {"", 200}}},
        {"untrusted", "127.0.0.9", {{"10.1.1.1", 200}, {"10.1.1.2", 429}, {"", 429}}},
    };
    // The folder is shared, but each case has its own server and database. The settings file is
    // rewritten for each case, after the previous server has been stopped at the end of its loop
    // pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db",
                                  "sqlite:" + dir.path() + "/" + c.name + ".db", "--settings",
                                  writeSettings(dir, std::string(40, 'k'),
                                                std::string(R"("login_burst":1,"logins_per_minute":1,)") +
                                                    R"("trusted_proxies":[")" + c.trusted + R"("])")}))
            << server.error();
        for (const auto& [forwarded, status] : c.logins) {
            // The device is the same in every row, so the differing results come from the address
            // alone.
            Reply r = request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"dev"})"),
                              forwarded.empty() ? gameHeaders() : withHeader("X-Forwarded-For", forwarded));
            EXPECT_EQ(r.status, status) << forwarded;
            if (status == 429) {
                EXPECT_NE(r.header("Retry-After"), "") << forwarded;
            }
        }
    }
}

// The revocation is made by a second process on the same database, and the running server must
// honour it without a restart.
TEST(ServerSessionTest, RevokeEndsTheDevicesSessionOnTheRunningServer) {
    TempDir dir;
    std::string db = "sqlite:" + dir.path() + "/s.db";
    ServerProcess server;
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db})) << server.error();
    Reply login =
        request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"revoked-dev"})"), gameHeaders());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.header("Set-Cookie");
    // Sends the same cookie and the same balance each time, so the change from 200 to 401 can come
    // only from the revocation between the two calls.
    auto sync = [&] {
        return request("PUT", server.url() + "/lw/user/info",
                       seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":0})"),
                       withHeader("Cookie", cookie.substr(0, cookie.find(';'))))
            .status;
    };
    EXPECT_EQ(sync(), 200);
    std::string revoke = std::string(KORRIMO_SERVER) + " revoke revoked-dev --db " + db + " >/dev/null";
    // std::system returns after the command has exited, so the revocation is complete before the
    // next sync.
    EXPECT_EQ(std::system(revoke.c_str()), 0);
    EXPECT_EQ(sync(), 401);
    // An unknown device and a missing device name must both give a failing exit status, so a
    // script can tell that nothing was revoked.
    EXPECT_NE(
        std::system((std::string(KORRIMO_SERVER) + " revoke nobody --db " + db + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((std::string(KORRIMO_SERVER) + " revoke --db " + db + " 2>/dev/null").c_str()), 0);
}

TEST(ServerStartTest, RefusesBadArgumentsAndSettings) {
    TempDir dir;
    // The 5-character key is the only bad value here; the 40-character secret matches the length
    // used by the servers that do start.
    std::string badCipher = dir.path() + "/bad.json";
    std::ofstream(badCipher) << R"({"cipher":{"key":"short","iv":"4205839017362514"},"session":{"secret":")"
                             << std::string(40, 'x') << R"("}})";
    // The reverse case: the development cipher with a secret of only 3 characters.
    std::string shortSecret = dir.path() + "/secret.json";
    std::ofstream(shortSecret)
        << R"({"cipher":{"key":"K0rr1m0DevKey026","iv":"4205839017362514"},"session":{"secret":"abc"}})";
    // The rows with settings repeat a listen address and database form that work, so what differs
    // is the settings file: a bad cipher, a short secret, or no file at all.
    const std::vector<std::string> bad[] = {
        {"--listen", "nonsense"},
        {"--listen", "127.0.0.1:0", "--db", "mysql://x"},
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/a.db", "--settings", badCipher},
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/a.db", "--settings", shortSecret},
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/a.db", "--settings",
         dir.path() + "/missing.json"},
    };
    for (const auto& args : bad) {
        ServerProcess p;
        // A child that exits closes its end of the pipe, so a refusal shows at once instead of
        // after the 20 s limit.
        EXPECT_FALSE(p.start(args)) << args.back();
    }
    // The counterpart to the refused rows: the same address and database start without a settings
    // file, so those rows fail because of their settings.
    ServerProcess ok;
    EXPECT_TRUE(ok.start({"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/a.db"}))
        << ok.error();
    EXPECT_EQ(request("GET", ok.url() + "/api/block/config").status, 200);
}

} // namespace
} // namespace km::server::test
