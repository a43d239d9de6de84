/*
 * Starts a server process for a test and hands out its address, with a temporary folder to hold
 * its files. The LocalServer constructor writes the settings into the folder, forks, and blocks
 * until the child prints its address on a pipe. A failed start throws nothing but leaves url()
 * empty, so callers check that first. Declare the TempDir before the LocalServer: members are
 * destroyed in reverse, so the process is gone before its folder is removed.
 */
#pragma once
// A real korrimo-server for the game's tests: on a free loopback port, SQLite in a folder of
// the test's, the development cipher, killed with the object.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {

constexpr const char* SERVER_KEY = "K0rr1m0DevKey026";
constexpr const char* SERVER_IV = "4205839017362514";

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string.
        std::string t = (std::filesystem::temp_directory_path() / "korrimo-honest-XXXXXX").string();
        mPath = mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

class LocalServer {
public:
    // `remote`: the settings' "remote" member; `extra`: more members of the settings, or "".
    LocalServer(const TempDir& dir, const std::string& remote, const std::string& extra) {
        std::string settings = dir.path() + "/server.json";
        std::ofstream(settings) << R"({"cipher":{"key":")" << SERVER_KEY << R"(","iv":")" << SERVER_IV
                                << R"("},)" << remote << R"(,"session":{"secret":")" << std::string(48, 'q')
                                << R"(","lifetime_seconds":3600},"limits":{"threads":2})"
                                << (extra.empty() ? "" : "," + extra) << "}";
        int out[2];
        if (pipe(out) != 0) return;
        std::string db = "sqlite:" + dir.path() + "/server.db";
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(KORRIMO_SERVER_BIN, KORRIMO_SERVER_BIN, "--listen", "127.0.0.1:0", "--db", db.c_str(),
                  "--settings", settings.c_str(), nullptr);
            // Reached only if execl fails; _exit ends the child without running the test's own
            // exit handlers.
            _exit(127);
        }
        // While the parent held this end open, read would never report end of file for a child
        // that died early.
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
        // mPid is still -1 if pipe or fork failed, and kill(-1) would signal every process the
        // user may signal.
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    const std::string& url() const { return mUrl; }

private:
    pid_t mPid = -1;
    std::string mUrl;
};

} // namespace km::test
