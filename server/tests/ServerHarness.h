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

// A settings file in dir with the development cipher and the given session secret; `extra`
// adds top-level members ("\"ad_creatives\":[...]").
std::string writeSettings(const TempDir& dir, const std::string& secret, const std::string& extraLimits = "",
                          const std::string& extra = "");

// Ad creatives of 0.2 s for every format, so tests never wait for a view to count.
inline constexpr const char* SHORT_CREATIVES =
    R"("ad_creatives":[{"id":"short-rv","title":"Short","format":"rewarded","seconds":0.2},)"
    R"({"id":"short-inter","title":"Short","format":"interstitial","seconds":0.2}])";

// The session cookie pair ("km_session=...") of a fresh login of the device; empty on failure.
std::string loginCookie(const std::string& url, const std::string& device);
// One view filled, started and (after `holdSeconds` of real time) completed over the wire:
// whether it rewarded. With a `view` it reports the view's id there.
bool watchAd(const std::string& url, const std::string& cookie, double holdSeconds = 0,
             std::string* view = nullptr, const std::string& format = "rewarded");
// A sealed sync of `money` under the cookie: its status.
int syncMoney(const std::string& url, const std::string& cookie, const std::string& money);
// `korrimo-server audit`: its exit status, with what it printed.
int runAudit(const std::string& db, const std::string& settings, std::string* out = nullptr);

} // namespace km::server::test
