#pragma once
// Helpers for tests that talk to a real korrimo-server over loopback: start and stop the
// process, blocking HTTP calls, fresh databases.
#include "ServerSettings.h"
#include "Storage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace km::server::test {

// The development cipher of config/settings.json.
inline constexpr const char* KEY = "K0rr1m0DevKey026";
inline constexpr const char* IV = "4205839017362514";

// A korrimo-server child process. Start blocks until it prints its listening line.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Returns false (with the reason in error()) when it exits or prints nothing in 20 s.
    bool start(const std::vector<std::string>& args);
    const std::string& url() const { return mUrl; } // http://127.0.0.1:PORT
    int port() const { return mPort; }
    // SIGTERM and wait: the exit status, or -1 on a signal death.
    int terminate();
    void kill9();
    bool running() const { return mPid > 0; }
    const std::string& error() const { return mError; }
    // What it wrote to standard error (its access log) so far.
    std::string errText() const;

private:
    int mPid = -1;
    int mPort = 0;
    std::string mUrl, mError, mErrPath;
};

struct Reply {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;
};

// Blocking request through the game's transport, 10 s at most.
Reply request(const std::string& method, const std::string& url, const std::string& body = {},
              const std::vector<std::pair<std::string, std::string>>& headers = {});

// The four headers the game sends with its sealed requests.
std::vector<std::pair<std::string, std::string>> gameHeaders();

std::string seal(const std::string& json);
std::string unseal(const std::string& body);

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// For the storage tests: "sqlite:DIR/name.db", or a fresh PostgreSQL database made from
// KORRIMO_PG_URL (a test of the Postgres kind fails, never skips, without it).
std::string databaseUrl(const std::string& kind, const TempDir& dir);

// A settings file in dir with the development cipher and the given session secret.
std::string writeSettings(const TempDir& dir, const std::string& secret, const std::string& extraLimits = "");

} // namespace km::server::test
