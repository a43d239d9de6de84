// The game's real client against a real korrimo-server over loopback, on each storage.
#include "ServerHarness.h"

#include "app/CliTest.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/native/CurlHttp.h"
#include "engine/native/OpenSslCipher.h"
#include "framework/EventBus.h"
#include "framework/GameConfig.h"
#include "net/HttpClient.h"
#include "net/HttpDataManager.h"
#include "net/HttpManager.h"
#include "net/ServerRecords.h"
#include "platform/cipher.h"
#include "platform/deviceid.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace km::server::test {
namespace {

using nlohmann::json;

// The game's network stack on a headless engine, pointed at one address.
class GameClient {
public:
    explicit GameClient(const std::string& baseUrl, const std::string& deviceId = "integration-device") {
        Settings s;
        s.baseUrlTest = s.baseUrlRelease = baseUrl;
        s.cipherKey = KEY;
        s.cipherIv = IV;
        Settings::install(s);
        Prefs::install(&prefs);
        Log::setSink(&log);
        GameConfig::setDefaultLogDebug(true);
        Cipher::install(&cipher);
        Http::install(&http);
        DeviceId::install(deviceId);
        EventBus::ResetForTests();
        HttpManager::ResetForTests();
        HttpClient::setFailureOutput(&failures);
        engine = std::make_unique<Engine>(std::make_unique<HeadlessDevice>());
    }
    ~GameClient() {
        engine.reset();
        HttpClient::setFailureOutput(&std::cout);
        Http::install(nullptr);
        Cipher::install(nullptr);
        Log::setSink(nullptr);
        Prefs::install(nullptr);
        Settings::install(Settings{});
    }
    // Frames until every request has been answered and handed over, 15 s of real time at most.
    void settle() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (http.inFlight() > 0 && std::chrono::steady_clock::now() < end) {
            engine->step(1.0 / 60.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(http.inFlight(), 0u);
        engine->step(1.0 / 60.0);
        engine->step(1.0 / 60.0);
    }
    std::string money() { return prefs.getString("key_money"); }

    MemoryPrefs prefs;
    RecordingLogSink log;
    OpenSslCipher cipher;
    CurlHttp http;
    std::ostringstream failures;
    std::unique_ptr<Engine> engine;
};

class IntegrationTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db = databaseUrl(GetParam(), dir);
        settingsFile = writeSettings(dir, std::string(48, 'q'));
        ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db, "--settings", settingsFile}))
            << server.error();
    }
    // The server holds `money` for that device, as after earlier syncs.
    int64_t seedBalance(const std::string& device, const std::string& money) {
        std::unique_ptr<Storage> s = openStorage(db, 1);
        UserRecord u = s->login(device, 1);
        s->updateMoney(u.userId, 0, [&](const UserRecord&) { return std::optional<std::string>(money); });
        return u.userId;
    }
    std::string storedMoney(const std::string& device) {
        std::unique_ptr<Storage> s = openStorage(db, 1);
        return s->login(device, 2).money;
    }

    TempDir dir;
    std::string db, settingsFile;
    ServerProcess server;
};

TEST_P(IntegrationTest, LoginTakesTheServersBalanceAndCreditsSynchronise) {
    int64_t user = seedBalance("integration-device", "12.50");
    GameClient game(server.url());
    game.prefs.setString("key_money", "40");
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
    game.settle();
    EXPECT_EQ(game.money(), "12.50");
    EXPECT_EQ(HttpDataManager::getUser().user_id, user);
    EXPECT_EQ(HttpDataManager::GetConfigInfo().red_dialog_show, "6");
    EXPECT_EQ(HttpDataManager::GetConfigInfo().close_dialog, "2");
    EXPECT_FALSE(game.prefs.getString(HttpClient::KEY_COOKIE).empty());

    // 12.50 lies in the tier below 20, which pays 1.50.
    DataManager::addMoney(Money::parse("1.5").value());
    game.settle();
    EXPECT_EQ(storedMoney("integration-device"), "14.00");

    // A credit no envelope pays is refused; the local balance is kept as it is.
    DataManager::addMoney(Money::parse("0.7").value());
    game.settle();
    EXPECT_EQ(storedMoney("integration-device"), "14.00");
    EXPECT_EQ(game.money(), "14.7");
}

// Past the first envelope each one is behind a rewarded video, which the ad stand-in
// fills and closes within those seconds.
// Envelopes opened while the login is on its way: the answer's balance is taken and they are
// kept on top of it, locally and on the server. 12.50 lies in the tier below 20 (1.50 each).
TEST_P(IntegrationTest, CreditsMadeDuringTheLoginSurviveItsAnswer) {
    struct Case {
        std::vector<const char*> credits;
        const char* after;
    };
    const Case cases[] = {{{"1.5"}, "14.00"}, {{"1.5", "1.5"}, "15.50"}};
    for (const Case& c : cases) {
        std::string device = std::string("in-flight-") + c.after;
        seedBalance(device, "12.50");
        GameClient game(server.url(), device);
        game.prefs.setString("key_money", "12.50");
        HttpManager::Instance().login();
        for (const char* credit : c.credits) // no frame runs: the login has no answer yet
            DataManager::addMoney(Money::parse(credit).value());
        game.settle();
        ASSERT_TRUE(HttpDataManager::hasUser()) << c.after;
        EXPECT_EQ(Money::parse(game.money()).value_or(Money()).toF2(), c.after);
        EXPECT_EQ(storedMoney(device), c.after);
        Reply again = request("POST", server.url() + "/lw/auth2", seal(json{{"device_id", device}}.dump()),
                              gameHeaders());
        EXPECT_EQ(json::parse(unseal(again.body))["data"]["money"], std::stod(c.after));
    }
}

TEST_P(IntegrationTest, ARestartShowsTheServersBalanceAndTheNextEnvelopeSynchronises) {
    TempDir player;
    std::ofstream(player.path() + "/device-id") << "0123456789abcdef0123456789abcdef\n";
    int64_t user = seedBalance("0123456789abcdef0123456789abcdef", "12.50");
    std::string script = player.path() + "/run.play";
    std::ofstream(script)
        << "pref str key_money 2\nstart\nframes 1\nnet-wait\nstate\n"
           "seconds 4\nshoot 2\ntap BtnOpen\nseconds 3\ntap BtnContinue\nframes 2\nnet-wait\nstate\n";
    km::test::CliResult r =
        km::test::runCli("play --data " + player.path() + " --server " + server.url() + " " + script);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    json a = json::parse(first), b = json::parse(second);
    EXPECT_EQ(a["money"], "12.50");
    EXPECT_EQ(a["server"], user);
    EXPECT_EQ(b["money"], "14.00");
    EXPECT_EQ(storedMoney("0123456789abcdef0123456789abcdef"), "14.00");
}

TEST_P(IntegrationTest, TwoServerProcessesShareSessionsAndBalances) {
    ServerProcess other;
    ASSERT_TRUE(other.start({"--listen", "127.0.0.1:0", "--db", db, "--settings", settingsFile}))
        << other.error();
    Reply login =
        request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"shared-device"})"), gameHeaders());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.header("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie);
    Reply sync = request(
        "PUT", other.url() + "/lw/user/info",
        seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":1})"), headers);
    EXPECT_EQ(sync.status, 200) << sync.body;
    Reply again =
        request("POST", other.url() + "/lw/auth2", seal(R"({"device_id":"shared-device"})"), gameHeaders());
    EXPECT_EQ(json::parse(unseal(again.body))["data"]["money"], 3.0);
}

TEST_P(IntegrationTest, SigkillDuringASyncLoopLosesNoAcknowledgedBalance) {
    Reply login =
        request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"kill-device"})"), gameHeaders());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.header("Set-Cookie");
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie.substr(0, cookie.find(';')));

    // The balances envelope by envelope from zero: 3.00 up to 9.00, 12.00, then 1.50 a step.
    std::vector<std::string> chain;
    for (int i = 1; i <= 3; ++i)
        chain.push_back(std::to_string(3 * i) + ".00");
    for (int i = 0; i < 400; ++i) {
        int cents = 1200 + 150 * i;
        if (cents >= 2000) break;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d.%02d", cents / 100, cents % 100);
        chain.push_back(buf);
    }
    std::atomic<int> acked{0};
    std::thread killer([&] {
        while (acked.load() < 4)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        server.kill9();
    });
    std::string lastAcked = "0", inFlight;
    for (const std::string& money : chain) {
        inFlight = money;
        Reply r = request("PUT", server.url() + "/lw/user/info",
                          seal(R"({"coin":"0","coin_today":"0","money":")" + money +
                               R"(","money_today":"0","rv_count":1})"),
                          headers);
        if (r.status != 200) break;
        lastAcked = money;
        acked++;
    }
    killer.join();
    ASSERT_GE(acked.load(), 4);
    ASSERT_NE(lastAcked, chain.back()) << "the loop ended before the kill";
    std::string stored = storedMoney("kill-device");
    EXPECT_TRUE(stored == lastAcked || stored == inFlight) << stored << " after acks up to " << lastAcked;
}

TEST_P(IntegrationTest, EnvelopeRulesHoldOverTheWire) {
    GameClient game(server.url());
    int calls = 0;
    bool success = true;
    HttpClient::Instance()->GET<ConfigInfo>("api/no/such", [&](bool ok, std::optional<ConfigInfo>) {
        ++calls;
        success = ok;
    });
    game.settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success) << "a 404 fails";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, IntegrationTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, IntegrationTest, ::testing::Values("Postgres"));

// A loopback peer that answers every request with one fixed response, or never.
class CannedServer {
public:
    explicit CannedServer(std::string response, bool answer = true)
        : mResponse(std::move(response)), mAnswer(answer) {
        mFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        listen(mFd, 8);
        if (mAnswer) mThread = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        mStop = true;
        shutdown(mFd, SHUT_RDWR);
        close(mFd);
        if (mThread.joinable()) mThread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort); }
    std::string received() {
        std::lock_guard<std::mutex> g(mLock);
        return mReceived;
    }

private:
    void serve() {
        while (!mStop) {
            int c = accept(mFd, nullptr, nullptr);
            if (c < 0) return;
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            size_t cl = got.find("Content-Length: ");
            size_t want = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
            while (got.size() - got.find("\r\n\r\n") - 4 < want) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            {
                std::lock_guard<std::mutex> g(mLock);
                mReceived = got;
            }
            std::string res = mResponse;
            ::send(c, res.data(), res.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::string mResponse;
    std::mutex mLock;
    std::string mReceived; // the last request, whole
    bool mAnswer;
    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ClientOverLoopbackTest, EnvelopeOutcomesAsTheClientPromises) {
    struct Case {
        const char* name;
        std::string response;
        bool post;
        int calls;
        bool success;
        const char* line;
    } cases[] = {
        {"404", answer(404, R"({"msg":"","code":200,"data":{}})"), false, 1, false, nullptr},
        {"code 500", answer(200, R"({"msg":"down","code":500,"data":null})"), false, 1, false,
         ">>错误:500>>message:down"},
        {"GET body not JSON", answer(200, "<html>"), false, 0, false, ">>解析错误"},
        {"POST deciphers to a bare record",
         answer(200, seal(R"({"red_dialog_show":"4","close_dialog":"1"})")), true, 1, true,
         ">>解析错误>>>去干后台"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer peer(c.response);
        GameClient game(peer.url());
        int calls = 0;
        bool success = false;
        auto cb = [&](bool ok, std::optional<ConfigInfo>) {
            ++calls;
            success = ok;
        };
        if (c.post)
            HttpClient::Instance()->POST<ConfigInfo>(
                "x", cb, std::string("{}"), HttpManager::Instance().getHeaders(), &HttpManager::decrypt);
        else
            HttpClient::Instance()->GET<ConfigInfo>("x", cb);
        game.settle();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(success, c.success);
        if (c.line) {
            bool found = false;
            for (auto& l : game.log.lines)
                found = found || l.text.find(c.line) != std::string::npos;
            EXPECT_TRUE(found) << c.line;
        }
    }
}

TEST(ClientOverLoopbackTest, ASyncGoesOutSealedWithItsHeadersInOrder) {
    CannedServer peer(answer(200, seal(R"({"msg":"ok","code":200,"data":{}})")));
    GameClient game(peer.url());
    game.prefs.setString(HttpClient::KEY_COOKIE, "km_session=1.2.abc");
    game.prefs.setString("key_money", "1.2");
    DataManager::addMoney(Money::parse("0.3").value());
    game.settle();
    std::string got = peer.received();
    size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << got;
    EXPECT_EQ(got.rfind("PUT /lw/user/info HTTP/1.1\r\n", 0), 0u) << got;
    std::vector<size_t> at;
    for (const char* h :
         {"\r\nlang: cn\r\n", "\r\niv: 4205839017362514\r\n",
          "\r\nPkg-Name: com.korrimo.merge.number.game\r\n",
          "\r\nContent-Type: application/json;charset=utf-8\r\n", "\r\nSet-Cookie: km_session=1.2.abc\r\n"}) {
        at.push_back(got.find(h));
        EXPECT_NE(at.back(), std::string::npos) << h << " in " << got;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << got;
    EXPECT_EQ(unseal(got.substr(head + 4)),
              R"({"coin":"0","coin_today":"0","money":"1.50","money_today":"0","rv_count":0})");
}

TEST(ClientOverLoopbackTest, WithTheServerDownEveryCallFailsSilentlyAndNothingLocalIsLost) {
    int port;
    {
        CannedServer gone(""); // bound, then closed: nothing listens there any more
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    GameClient game("http://127.0.0.1:" + std::to_string(port));
    game.prefs.setString("key_money", "7.5");
    HttpDataManager::saveConfig({"9", "4"});
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
    DataManager::addMoney(Money::parse("0.5").value());
    game.settle();
    EXPECT_EQ(game.money(), "8");
    EXPECT_FALSE(HttpDataManager::hasUser());
    EXPECT_EQ(HttpDataManager::GetConfigInfo().red_dialog_show, "9");
    EXPECT_TRUE(game.prefs.getString(HttpClient::KEY_COOKIE).empty());
}

// Polls until the exchange is done, 10 s of real time at most.
void await(CurlHttp& http, const std::shared_ptr<const HttpExchange>& ex) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ex->done && std::chrono::steady_clock::now() < end) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An https peer whose certificate nobody vouches for gets no request at all. The same
// peer answers once verification is off, so the refusal is the check's doing.
TEST(ClientOverLoopbackTest, HttpsRefusesAnUntrustedCertificate) {
    TempDir dir;
    std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    int port;
    {
        CannedServer probe("");
        port = std::stoi(probe.url().substr(probe.url().rfind(':') + 1));
    }
    std::string log = dir.path() + "/s_server.log";
    std::string pidFile = dir.path() + "/pid";
    // Bounded: it ends by itself after 30 s should the test stop early.
    std::system(("timeout 30 openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
                 " -cert " + cert + " -key " + key + " >" + log + " 2>&1 & echo $! >" + pidFile)
                    .c_str());
    std::string pid;
    std::ifstream(pidFile) >> pid;
    struct Stop {
        std::string pid;
        ~Stop() {
            if (!pid.empty()) std::system(("kill " + pid + " 2>/dev/null").c_str());
        }
    } stop{pid};
    auto fetch = [&](bool verify) {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, ("https://127.0.0.1:" + std::to_string(port) + "/").c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 3000L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        CURLcode rc = curl_easy_perform(c);
        curl_easy_cleanup(c);
        return rc;
    };
    // Wait for the peer to listen.
    for (int i = 0; i < 50 && fetch(false) != CURLE_OK; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fetch(false), CURLE_OK) << "the peer never came up";

    CurlHttp http;
    HttpRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    r.timeoutSeconds = 5;
    auto ex = http.send(r);
    await(http, ex);
    EXPECT_TRUE(ex->done);
    EXPECT_EQ(ex->response.status, 0);
}

TEST(ClientOverLoopbackTest, APeerThatNeverAnswersOnlyCostsTheCallbackAfterTheTimeout) {
    CannedServer silent("", false); // accepts into its backlog, never reads or writes
    CurlHttp http;
    HttpRequest r;
    r.url = silent.url() + "/api/block/config";
    r.timeoutSeconds = 1;
    auto ex = http.send(r);
    for (int i = 0; i < 10; ++i)
        http.poll();
    EXPECT_FALSE(ex->done);
    await(http, ex);
    EXPECT_TRUE(ex->done);
    EXPECT_EQ(ex->response.status, 0);
    EXPECT_EQ(http.inFlight(), 0u);
}

// Held requests reach nobody, however often the game polls, until the window lets them go.
TEST(ClientOverLoopbackTest, HeldRequestsGoOutOnlyOnRelease) {
    CannedServer peer(answer(200, "{}"));
    CurlHttp http(CurlHttp::LIBRARY, true);
    HttpRequest r;
    r.url = peer.url() + "/api/block/config";
    auto first = http.send(r), second = http.send(r);
    for (int i = 0; i < 20; ++i) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(first->done);
    EXPECT_EQ(http.inFlight(), 2u);
    EXPECT_TRUE(peer.received().empty());
    http.release();
    await(http, first);
    await(http, second);
    EXPECT_EQ(first->response.status, 200);
    EXPECT_EQ(second->response.status, 200);
    EXPECT_NE(peer.received().find("GET /api/block/config"), std::string::npos);
}

// Without the HTTP library the game plays offline: every call fails as with no network, and
// the log says why once.
TEST(ClientOverLoopbackTest, WithoutTheHttpLibraryEveryCallFailsAfterOneLogLine) {
    RecordingLogSink log;
    Log::setSink(&log);
    {
        CurlHttp http("libkorrimo-no-such-curl.so.4");
        HttpRequest r;
        r.url = "http://127.0.0.1:9/";
        for (int i = 0; i < 3; ++i) {
            auto ex = http.send(r);
            http.poll();
            EXPECT_TRUE(ex->done);
            EXPECT_EQ(ex->response.status, 0);
        }
        EXPECT_EQ(http.inFlight(), 0u);
    }
    Log::setSink(nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("offline"), std::string::npos) << log.lines[0].text;
    EXPECT_NE(log.lines[0].text.find("libkorrimo-no-such-curl.so.4"), std::string::npos) << log.lines[0].text;
}

} // namespace
} // namespace km::server::test
