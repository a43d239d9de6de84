#pragma once
// A real korrimo-server for the front ends' tests: on a free loopback port, its SQLite file in
// a folder of the test's, the development cipher, killed with the object.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {

class LocalServer {
public:
    static constexpr const char* KEY = "K0rr1m0DevKey026";
    static constexpr const char* IV = "4205839017362514";
    // Every shot that settles opens an envelope, and no give-up shows an interstitial.
    static constexpr const char* REMOTE = R"("remote":{"red_dialog_show":"0","close_dialog":"0"})";
    static constexpr const char* SHORT_CREATIVES =
        R"("ad_creatives":[{"id":"short-rv","title":"Short","format":"rewarded","seconds":0.2},)"
        R"({"id":"short-inter","title":"Short","format":"interstitial","seconds":0.2},)"
        R"({"id":"short-banner","title":"Strip","format":"banner","seconds":0.2}])";

    // `extra`: more top-level settings, written after the ones above.
    LocalServer(const std::string& dir, const std::string& extra) : mDb(dir + "/server.db") {
        std::string settings = dir + "/server.json";
        std::ofstream(settings) << R"({"cipher":{"key":")" << KEY << R"(","iv":")" << IV << R"("},)" << REMOTE
                                << R"(,"session":{"secret":")" << std::string(48, 'q')
                                << R"(","lifetime_seconds":3600},"limits":{"threads":2})"
                                << (extra.empty() ? "" : "," + extra) << "}";
        int out[2];
        if (pipe(out) != 0) return;
        std::string db = "sqlite:" + mDb;
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(KORRIMO_SERVER_BIN, KORRIMO_SERVER_BIN, "--listen", "127.0.0.1:0", "--db", db.c_str(),
                  "--settings", settings.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char buf[256];
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) == 0)
            mUrl = "http://" + line.substr(prefix.size(), line.find('\n') - prefix.size());
    }
    ~LocalServer() {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Empty when the server did not start.
    const std::string& url() const { return mUrl; }
    // Its SQLite file.
    const std::string& db() const { return mDb; }

private:
    pid_t mPid = -1;
    std::string mUrl;
    std::string mDb;
};

} // namespace km::test
