// BeastHttp and its https module: libssl and libcrypto come into the process only with the
// first https request, on a thread of their own; without the module https fails as offline
// and http goes on. This program links neither library and has no module beside it.
#include "engine/native/BeastHttp.h"
#include "platform/log.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace km {
namespace {

std::string maps() {
    std::ifstream in("/proc/self/maps");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool mapped(const std::string& library) {
    return maps().find(library) != std::string::npos;
}

std::string besideThisProgram(const std::string& name) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, size_t(n > 0 ? n : 0));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// A TCP socket bound to a free loopback port, which goes to `port`.
int loopbackSocket(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback peer that answers every request with a fixed 200, until it is destroyed.
class Peer {
public:
    Peer() {
        mFd = loopbackSocket(mPort);
        listen(mFd, 8);
        mThread = std::thread([this] { serve(); });
    }
    ~Peer() {
        shutdown(mFd, SHUT_RDWR);
        close(mFd);
        mThread.join();
    }
    std::string at() const { return "127.0.0.1:" + std::to_string(mPort); }
    int requests() const { return mRequests.load(); }

private:
    void serve() {
        for (int c; (c = accept(mFd, nullptr, nullptr)) >= 0; close(c)) {
            std::string got;
            char buf[4096];
            for (ssize_t n;
                 got.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0;)
                got.append(buf, size_t(n));
            ++mRequests;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    int mFd = -1;
    int mPort = 0;
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

// A port nothing listens on.
int closedPort() {
    int port = 0;
    close(loopbackSocket(port));
    return port;
}

HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.timeoutSeconds = 5;
    return r;
}

// Polls, as frames do, until every exchange is done; 10 s of real time at most.
void await(BeastHttp& http) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (http.inFlight() > 0 && std::chrono::steady_clock::now() < end) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct RecordedLog {
    RecordingLogSink sink;
    RecordedLog() { Log::setSink(&sink); }
    ~RecordedLog() { Log::setSink(nullptr); }
    std::vector<std::string> at(LogLevel level) const {
        std::vector<std::string> found;
        for (auto& l : sink.lines)
            if (l.level == level) found.push_back(l.text);
        return found;
    }
};

// First in this program: no test before it has opened the module in this process.
TEST(BeastHttpModuleTest, PlainHttpNeverMapsLibsslOrLibcrypto) {
    ASSERT_FALSE(mapped("libcrypto")) << "linked into the test program";
    Peer peer;
    BeastHttp http;
    auto first = http.send(get("http://" + peer.at() + "/api/block/config"));
    auto second = http.send(get("http://" + peer.at() + "/"));
    await(http);
    EXPECT_EQ(first->response.status, 200);
    EXPECT_EQ(second->response.body, "{}");
    std::string now = maps();
    EXPECT_EQ(now.find("libcrypto"), std::string::npos);
    EXPECT_EQ(now.find("libssl"), std::string::npos);
    EXPECT_EQ(now.find("korrimo-tls"), std::string::npos);
}

// Missing beside the program, or named by a path that holds something else: every https
// request fails as offline, one error line names the file and why, and http still answers.
TEST(BeastHttpModuleTest, WithoutTheModuleHttpsFailsAsOfflineAndHttpGoesOn) {
    std::string notAModule = besideThisProgram("not-a-module.so");
    std::ofstream(notAModule) << std::string(4096, 'x'); // long enough to be read as a header
    struct Case {
        const char* name;
        std::string given, named, reason;
    } cases[] = {
        {"missing beside the program", "", besideThisProgram("korrimo-tls.so"), "No such file"},
        {"not a module", notAModule, notAModule, "invalid ELF header"},
        {"a bare name", "korrimo-tls.so", "korrimo-tls.so", "not a path"},
    };
    ASSERT_FALSE(std::ifstream(cases[0].named).good()) << "a module was copied beside the test program";
    Peer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedLog log;
        BeastHttp http(false, c.given);
        auto secure = http.send(get("https://" + peer.at() + "/"));
        auto plain = http.send(get("http://" + peer.at() + "/"));
        await(http);
        auto later = http.send(get("https://" + peer.at() + "/"));
        await(http);
        for (auto* ex : {secure.get(), later.get()}) {
            EXPECT_TRUE(ex->done);
            EXPECT_EQ(ex->response.status, 0);
            EXPECT_TRUE(ex->response.headers.empty());
        }
        EXPECT_EQ(plain->response.status, 200);
        auto errors = log.at(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
    EXPECT_EQ(peer.requests(), 3);
    EXPECT_FALSE(mapped("libcrypto"));
    std::remove(notAModule.c_str());
}

// The first https request opens the module on a thread; it and the ones sent while it opens
// wait, then go out. http is answered meanwhile, and poll() never waits for the opening.
TEST(BeastHttpModuleTest, TheModuleOpensOnAThreadAndHeldHttpsRequestsGoOutOnceOpen) {
    Peer peer;
    RecordedLog log;
    std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
    BeastHttp http(false, KORRIMO_TLS_MODULE_FILE);
    auto first = http.send(get(refused));
    auto plain = http.send(get("http://" + peer.at() + "/"));
    http.poll();
    auto second = http.send(get(refused));
    await(http);
    for (auto* ex : {first.get(), second.get()}) {
        EXPECT_TRUE(ex->done);
        EXPECT_EQ(ex->response.status, 0);
    }
    EXPECT_EQ(plain->response.status, 200);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_TRUE(log.at(LogLevel::Error).empty());
    auto infos = log.at(LogLevel::Info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("opened in"), std::string::npos) << infos[0];
    EXPECT_TRUE(mapped("libssl"));
    EXPECT_TRUE(mapped("korrimo-tls"));
}

// A transport destroyed while its module is still opening waits for the opener and leaves
// nothing behind; a new one opens the module again.
TEST(BeastHttpModuleTest, ATransportGoneWhileTheModuleOpensEndsCleanly) {
    std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
    for (int i = 0; i < 3; ++i) {
        BeastHttp http(false, KORRIMO_TLS_MODULE_FILE);
        auto ex = http.send(get(refused));
        EXPECT_FALSE(ex->done);
    }
    BeastHttp http(false, KORRIMO_TLS_MODULE_FILE);
    auto ex = http.send(get(refused));
    await(http);
    EXPECT_TRUE(ex->done);
    EXPECT_EQ(ex->response.status, 0);
}

} // namespace
} // namespace km
