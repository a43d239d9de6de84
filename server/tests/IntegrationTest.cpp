// The game's real client against a real korrimo-server over loopback, on each storage.
#include "ServerHarness.h"

#include "app/CliTest.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/native/BeastHttp.h"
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
    // The settings, prefs, log sink, cipher and http go in through static calls, so they are
    // shared by the whole process and one client at a time can be live. The event bus and
    // HttpManager are reset too, so that a test does not start with what the previous client left
    // there.
    explicit GameClient(const std::string& baseUrl, const std::string& deviceId = "integration-device") {
        Settings s;
        // Both addresses get the same value, so the client reaches the test's server whichever of
        // the two it picks.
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
        // The engine comes last, when the services it may use while starting are already
        // installed.
        engine = std::make_unique<Engine>(std::make_unique<HeadlessDevice>());
    }
    ~GameClient() {
        // The engine goes first, while the installed services still exist. The rest are then
        // uninstalled here, because the members they point to are destroyed as soon as this body
        // ends, and a pointer left behind would dangle.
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
        // The limit is measured in real time although the frames are simulated: the answers come
        // from real sockets, and the 1 ms sleep gives them time to arrive between frames.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (http.inFlight() > 0 && std::chrono::steady_clock::now() < end) {
            engine->step(1.0 / 60.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // This is a non-fatal check, so a timeout is reported and the test still runs on to its
        // own expectations.
        EXPECT_EQ(http.inFlight(), 0u);
        // The loop stops as soon as nothing is in flight, so two more frames let whatever the last
        // answer set off run before the test looks at the result.
        engine->step(1.0 / 60.0);
        engine->step(1.0 / 60.0);
    }
    std::string money() { return prefs.getString("key_money"); }

    // The installed services point at these members, so the object has to stay where it was built
    // for as long as it lives.
    MemoryPrefs prefs;
    RecordingLogSink log;
    OpenSslCipher cipher;
    BeastHttp http;
    // Takes the client's failure output during a test; the destructor points it back at std::cout
    // before this stream is gone.
    std::ostringstream failures;
    std::unique_ptr<Engine> engine;
};

// Each test runs once per storage name, with a directory, database address and server process of
// its own. Besides talking to the server, the helpers open the same storage directly, to prepare
// balances and to read what was really stored.
class IntegrationTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db = databaseUrl(GetParam(), dir);
        settingsFile = writeSettings(dir, std::string(48, 'q'), "", SHORT_CREATIVES);
        // Port 0 lets the system choose a free port, so server.url() is of use only after the
        // start. A failed start is fatal here, and GoogleTest then skips the test's body.
        ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db, "--settings", settingsFile}))
            << server.error();
    }
    // The server holds `money` for that device, as an account carried over into the ledger does.
    int64_t seedBalance(const std::string& device, const std::string& money) {
        // This is a second connection to the database the running server uses; the balance is
        // written without passing through the server's credit rules.
        std::unique_ptr<Storage> s = openStorage(db, 1);
        UserRecord u = s->login(device, 1);
        // The plan ignores the credit state it is handed and writes the opening row regardless, so
        // this suits an account that has no credits yet. The "seed-" text carries the device name,
        // which keeps the rows of two seeded devices apart.
        s->credit(u.userId, 1, [&](const Storage::CreditState&) {
            Storage::CreditPlan plan;
            plan.row = LedgerRow{0, u.userId, device, money, money, 0, 0, "", 1, "seed-" + device, "opening"};
            return plan;
        });
        return u.userId;
    }
    // Verified views for the device, as its rewarded ads would leave them.
    // Under the given session, else under one of a login of its own (which ends the ones before).
    void watchAds(const std::string& device, int count, std::string cookie = "") {
        if (cookie.empty()) cookie = loginCookie(server.url(), device);
        // A fatal assertion in a helper leaves only the helper: the failure is recorded, but the
        // calling test goes on.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(watchAd(server.url(), cookie)) << device;
    }
    // Takes the settings file the server was started with and returns the audit's result, which
    // the tests expect to be 0; the report text is wanted only for failure messages.
    int audit(std::string* out = nullptr) { return runAudit(db, settingsFile, out); }
    std::string storedMoney(const std::string& device) {
        std::unique_ptr<Storage> s = openStorage(db, 1);
        // Read, not a login: a login would end the device's session.
        std::string money;
        // Scans the users for the device. An unknown device yields an empty string, which no
        // expected amount equals, so a missing account fails the comparison.
        s->forEachUser([&](const UserRecord& u) {
            if (u.deviceId == device) money = u.money;
        });
        return money;
    }

    // Declared before the server and therefore destroyed after it: the directory holding the
    // settings file outlives the process object that was started with it.
    TempDir dir;
    std::string db, settingsFile;
    ServerProcess server;
};

TEST_P(IntegrationTest, LoginTakesTheServersBalanceAndCreditsSynchronise) {
    int64_t user = seedBalance("integration-device", "12.50");
    GameClient game(server.url());
    // A local balance that differs from the server's 12.50, so the check below can tell which of
    // the two won.
    game.prefs.setString("key_money", "40");
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
    game.settle();
    EXPECT_EQ(game.money(), "12.50");
    EXPECT_EQ(HttpDataManager::getUser().user_id, user);
    EXPECT_EQ(HttpDataManager::GetConfigInfo().red_dialog_show, "6");
    EXPECT_EQ(HttpDataManager::GetConfigInfo().close_dialog, "2");
    EXPECT_FALSE(game.prefs.getString(HttpClient::KEY_COOKIE).empty());

    // 12.50 lies in the tier below 20, which pays 1.50: an envelope behind a rewarded ad.
    watchAds("integration-device", 1, game.prefs.getString(HttpClient::KEY_COOKIE));
    // Adding money is what triggers the sync: 12.50 + 1.50 = 14.00, a step that the tier and the
    // view just watched both cover.
    DataManager::addMoney(Money::parse("1.5").value());
    game.settle();
    EXPECT_EQ(storedMoney("integration-device"), "14.00");

    // A credit no envelope pays is refused; the local balance is kept as it is.
    DataManager::addMoney(Money::parse("0.7").value());
    game.settle();
    EXPECT_EQ(storedMoney("integration-device"), "14.00");
    // 14.00 + 0.70 is kept locally as "14.7", without padding, while the server stays at 14.00.
    // The two may differ after a refusal, and the audit still has to come out at 0.
    EXPECT_EQ(game.money(), "14.7");
    EXPECT_EQ(audit(), 0);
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
    // 12.50 + 1.50 = 14.00, and a second 1.50 gives 15.50. Both steps start below 20, so both are
    // paid at the same tier.
    const Case cases[] = {{{"1.5"}, "14.00"}, {{"1.5", "1.5"}, "15.50"}};
    for (const Case& c : cases) {
        // The cases share one database, so the expected amount goes into the device name to give
        // each case an account of its own.
        std::string device = std::string("in-flight-") + c.after;
        seedBalance(device, "12.50");
        // One view per credit, watched before the client logs in: this helper makes a login of its
        // own, which would end a session the client already had.
        watchAds(device, int(c.credits.size()));
        GameClient game(server.url(), device);
        game.prefs.setString("key_money", "12.50");
        HttpManager::Instance().login();
        for (const char* credit : c.credits) // no frame runs: the login has no answer yet
            DataManager::addMoney(Money::parse(credit).value());
        game.settle();
        ASSERT_TRUE(HttpDataManager::hasUser()) << c.after;
        // The local text may lack the trailing zero ("15.5"), so it is parsed and printed with two
        // decimals before comparing. Text that does not parse becomes a default Money and fails
        // the comparison instead of reading an empty optional.
        EXPECT_EQ(Money::parse(game.money()).value_or(Money()).toF2(), c.after);
        EXPECT_EQ(storedMoney(device), c.after);
        // A separate login over the wire shows what the next start of the game would be told, next
        // to what the database holds.
        Reply again = request("POST", server.url() + "/lw/auth2", seal(json{{"device_id", device}}.dump()),
                              gameHeaders());
        // The answer carries money as a JSON number, hence the conversion. 14.00 and 15.50 are
        // exact in binary, so plain equality works.
        EXPECT_EQ(json::parse(unseal(again.body))["data"]["money"], std::stod(c.after));
    }
}

TEST_P(IntegrationTest, ARestartShowsTheServersBalanceAndTheNextEnvelopeSynchronises) {
    TempDir player;
    // The game is run through its command line with this folder as its data, so the identity
    // written here has to match the device seeded below.
    std::ofstream(player.path() + "/device-id") << "0123456789abcdef0123456789abcdef\n";
    int64_t user = seedBalance("0123456789abcdef0123456789abcdef", "12.50");
    // Watched before the game starts, since the helper's login would otherwise end the session the
    // game has just opened.
    watchAds("0123456789abcdef0123456789abcdef", 1);
    std::string script = player.path() + "/run.play";
    // The script starts with a stale local balance of 2, waits for the network and prints the
    // state, then shoots, opens an envelope, continues, waits again and prints a second time. Each
    // net-wait has to come before its state, or the printed balance could predate the answer.
    std::ofstream(script)
        << "pref str key_money 2\nstart\nframes 1\nnet-wait\nstate\n"
           "seconds 4\nshoot 2\ntap BtnOpen\nseconds 3\ntap BtnContinue\nframes 2\nnet-wait\nstate\n";
    km::test::CliResult r =
        km::test::runCli("play --data " + player.path() + " --server " + server.url() + " " + script);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string first, second;
    // The first two output lines are taken as the two state reports, in script order: 12.50 after
    // the login, then 14.00 after one envelope of 1.50.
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
    // The second process gets the same database and the same settings file, so a session opened at
    // one can be presented to the other.
    ASSERT_TRUE(other.start({"--listen", "127.0.0.1:0", "--db", db, "--settings", settingsFile}))
        << other.error();
    Reply login =
        request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"shared-device"})"), gameHeaders());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.header("Set-Cookie");
    // Keeps only the name=value pair; the attributes after the first semicolon are for the
    // receiver and are not sent back.
    cookie = cookie.substr(0, cookie.find(';'));
    auto headers = gameHeaders();
    // The session travels back in a header named Set-Cookie, not Cookie, because that is how the
    // game's client sends it.
    headers.emplace_back("Set-Cookie", cookie);
    // The first step from zero to 3.00 needs no view, so it tests just that the session is
    // accepted by the process that did not issue it.
    Reply sync = request(
        "PUT", other.url() + "/lw/user/info",
        seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":1})"), headers);
    EXPECT_EQ(sync.status, 200) << sync.body;
    // A view watched through one process backs a credit through the other, once.
    ASSERT_TRUE(watchAd(server.url(), cookie));
    EXPECT_EQ(syncMoney(other.url(), cookie, "6.00"), 200);
    // The one view was spent on 6.00 through the other process, so 9.00 is refused here with 409.
    // Separate bookkeeping per process would let it through.
    EXPECT_EQ(syncMoney(server.url(), cookie, "9.00"), 409);
    Reply again =
        request("POST", other.url() + "/lw/auth2", seal(R"({"device_id":"shared-device"})"), gameHeaders());
    EXPECT_EQ(json::parse(unseal(again.body))["data"]["money"], 6.0);
    std::string report;
    EXPECT_EQ(audit(&report), 0) << report;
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
    // Steps in whole cents, which avoids rounding: 1200, 1350, 1500, 1650, 1800 and 1950, then
    // 2100 ends the loop. With the three steps before them the chain has nine entries; the bound
    // of 400 is never reached.
    for (int i = 0; i < 400; ++i) {
        int cents = 1200 + 150 * i;
        if (cents >= 2000) break;
        char buf[16];
        // The zero-padded cents give the server's own spelling, 1500 as "15.00", which the
        // comparisons with the stored text rely on.
        std::snprintf(buf, sizeof buf, "%d.%02d", cents / 100, cents % 100);
        chain.push_back(buf);
    }
    // Every step after the free first one has its view ready.
    std::string pair = cookie.substr(0, cookie.find(';'));
    // Starts at 1 because the first step needs no view: eight views for nine steps. They are
    // gathered beforehand so that the loop below consists of syncs alone.
    for (size_t i = 1; i < chain.size(); ++i)
        ASSERT_TRUE(watchAd(server.url(), pair));
    std::atomic<int> acked{0};
    // Kills the server from a second thread once four syncs are acknowledged, so the signal can
    // land at any point of a later request. Five steps remain at that moment for it to hit.
    std::thread killer([&] {
        while (acked.load() < 4)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        server.kill9();
    });
    std::string lastAcked = "0", inFlight;
    for (const std::string& money : chain) {
        // Noted before sending, so that when the loop breaks this names the step whose answer
        // never came.
        inFlight = money;
        Reply r = request("PUT", server.url() + "/lw/user/info",
                          seal(R"({"coin":"0","coin_today":"0","money":")" + money +
                               R"(","money_today":"0","rv_count":1})"),
                          headers);
        // A killed server yields no 200, which ends the loop; lastAcked then stays at the last
        // step the server confirmed.
        if (r.status != 200) break;
        lastAcked = money;
        acked++;
    }
    killer.join();
    ASSERT_GE(acked.load(), 4);
    // Had all nine steps been acknowledged, the kill would have interrupted nothing and the checks
    // below would prove nothing.
    ASSERT_NE(lastAcked, chain.back()) << "the loop ended before the kill";
    std::string stored = storedMoney("kill-device");
    // The kill may fall before or after the unacknowledged step is stored. With 12.00 acknowledged
    // and 13.50 under way, either amount is right; anything lower means a confirmed balance was
    // lost.
    EXPECT_TRUE(stored == lastAcked || stored == inFlight) << stored << " after acks up to " << lastAcked;
    // One ledger row per stored step: none lost, none applied twice.
    std::unique_ptr<Storage> s = openStorage(db, 1);
    int64_t rows = 0;
    std::string last = "0";
    s->forEachLedgerRow([&](const LedgerRow& r) {
        ++rows;
        last = r.after;
    });
    EXPECT_EQ(last, stored);
    // A step's position in the chain gives the number of rows that lead to it: 13.50 is at index
    // 4, so five rows. A lost row makes the count too small, one applied twice makes it too large.
    EXPECT_EQ(rows, int64_t(std::find(chain.begin(), chain.end(), stored) - chain.begin()) + 1);
    std::string report;
    EXPECT_EQ(audit(&report), 0) << report;
}

// Evidence over the wire: a view pays only the device that watched it, only once it has lasted
// (the house creatives' 5 s, in real time), and fifty syncs racing on one view credit one step.
TEST_P(IntegrationTest, ViewsPayTheirOwnDeviceOnceTheyHaveLasted) {
    std::string a = loginCookie(server.url(), "device-a"), b = loginCookie(server.url(), "device-b");
    ASSERT_FALSE(a.empty());
    // Both devices take their free first step here, so from now on a credit for either needs a
    // view.
    ASSERT_EQ(syncMoney(server.url(), a, "3.00"), 200);
    ASSERT_EQ(syncMoney(server.url(), b, "3.00"), 200);
    std::string view;
    // The hold is 0 seconds, which is enough under the fixture's settings but not under the
    // shipped ones used further down. The view's id is kept so that device b can try to claim it.
    ASSERT_TRUE(watchAd(server.url(), a, 0, &view));
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", b);
    EXPECT_EQ(
        request("POST", server.url() + "/ad/complete", seal(json{{"view", view}}.dump()), headers).status,
        404);
    EXPECT_EQ(syncMoney(server.url(), b, "6.00"), 409) << "device a's view does not pay device b";

    std::vector<std::thread> racers;
    std::atomic<int> ok{0};
    auto claimHeaders = gameHeaders();
    claimHeaders.emplace_back("Set-Cookie", a);
    // Sealed once and shared: the fifty requests are identical and name the target balance, not an
    // increment, so a repeat of a step already stored asks for nothing new.
    std::string claim =
        seal(R"({"coin":"0","coin_today":"0","money":"6.00","money_today":"0","rv_count":1})");
    for (int i = 0; i < 50; ++i)
        racers.emplace_back(
            [&] { ok += request("PUT", server.url() + "/lw/user/info", claim, claimHeaders).status == 200; });
    for (auto& t : racers)
        t.join();
    // Being answered 200 is not the same as being paid: all fifty succeed, yet the balance moves
    // once, from 3.00 to 6.00.
    EXPECT_EQ(ok.load(), 50);
    EXPECT_EQ(storedMoney("device-a"), "6.00");
    EXPECT_EQ(syncMoney(server.url(), a, "9.00"), 409) << "the view is used";

    // The shipped house creatives, 5 s each: closed at once it counts nothing, held 4.1 s it does.
    ServerProcess house;
    std::string plain = writeSettings(dir, std::string(48, 'q'));
    // Runs on the same database, so device a's session and its balance of 6.00 carry over; only
    // the ad settings differ.
    ASSERT_TRUE(house.start({"--listen", "127.0.0.1:0", "--db", db, "--settings", plain})) << house.error();
    EXPECT_FALSE(watchAd(house.url(), a, 0));
    EXPECT_TRUE(watchAd(house.url(), a, 4.1));
    // The same step to 9.00 that was refused above passes now, backed by the view that was held
    // long enough.
    EXPECT_EQ(syncMoney(house.url(), a, "9.00"), 200);
    std::string report;
    EXPECT_EQ(audit(&report), 0) << "a refused step is flagged, not stored: " << report;
}

TEST_P(IntegrationTest, EnvelopeRulesHoldOverTheWire) {
    GameClient game(server.url());
    int calls = 0;
    // Starts as true so that the false expected below must have been written by the callback, and
    // the call count shows that it ran exactly once.
    bool success = true;
    HttpClient::Instance()->GET<ConfigInfo>("api/no/such", [&](bool ok, std::optional<ConfigInfo>) {
        ++calls;
        success = ok;
    });
    game.settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success) << "a 404 fails";
}

// GoogleTest runs each TEST_P of the fixture once per instantiation; the string reaches SetUp
// through GetParam() and picks the storage there.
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
        // The address was zeroed, so the port is 0 and the system picks one; getsockname reads the
        // choice back for url().
        bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        listen(mFd, 8);
        // Without the thread nobody calls accept, yet the system still completes connections into
        // the backlog: the client can connect and send, and then waits in vain.
        if (mAnswer) mThread = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        // The flag is set before the socket is shut down, so a serving thread woken from accept
        // finds it set or gets an error, and either way leaves its loop. The join comes last,
        // because the thread uses the members that are about to go.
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
    // Handles one connection at a time: reads the head up to the blank line, then the announced
    // body, records the request, answers and closes.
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
            // The search text is 16 characters long, so the number starts right after it, and
            // stoul stops at the line's end. A request without this exact header is taken to have
            // no body.
            size_t want = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
            // What follows the head's closing four characters is body. With the head ending at 100
            // and 110 bytes read, 6 body bytes are there, and reading goes on until the announced
            // length is reached or the client closes.
            while (got.size() - got.find("\r\n\r\n") - 4 < want) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            {
                std::lock_guard<std::mutex> g(mLock);
                // Recorded before the answer is sent, so a client that has its answer can rely on
                // received() holding the request.
                mReceived = got;
            }
            // Some clients hang up before the whole response is out, for instance on an oversized
            // body; MSG_NOSIGNAL turns that into an error return where a SIGPIPE would end the
            // test process.
            std::string res = mResponse;
            ::send(c, res.data(), res.size(), MSG_NOSIGNAL);
            // Closing is also what marks the end of the body for the responses that announce no
            // length.
            close(c);
        }
    }
    std::string mResponse;
    // Guards mReceived, which the serving thread writes while the test's thread reads it.
    std::mutex mLock;
    std::string mReceived; // the last request, whole
    bool mAnswer;
    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Takes the length from the body in bytes, so answer(200, "{}") announces 2. Responses that need a
// wrong or missing length are written out by hand in the tests.
std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ClientOverLoopbackTest, EnvelopeOutcomesAsTheClientPromises) {
    // `calls` is how often the callback must run, and `line` a piece of text the log must contain,
    // or null for no check. The first two cases cross the two codes: HTTP 404 around an inner 200,
    // and HTTP 200 around an inner 500. Both must fail. For a GET whose body is not JSON the
    // callback does not run at all.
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
        // The POST passes the decrypt function along, so its sealed body is opened before it is
        // parsed; the GET reads its body as it came.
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
    // The session is placed straight into the prefs, so the sync can carry a cookie without a
    // login taking place first.
    game.prefs.setString(HttpClient::KEY_COOKIE, "km_session=1.2.abc");
    game.prefs.setString("key_money", "1.2");
    DataManager::addMoney(Money::parse("0.3").value());
    game.settle();
    std::string got = peer.received();
    // The position of the blank line that separates the headers from the sealed body, which begins
    // four characters later.
    size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << got;
    // rfind with position 0 matches only at the very start, which makes it a prefix test.
    EXPECT_EQ(got.rfind("PUT /lw/user/info HTTP/1.1\r\n", 0), 0u) << got;
    std::vector<size_t> at;
    // Each header is searched with its line breaks on both sides, so neither a longer name nor a
    // longer value can match. The positions found must rise, which proves the order.
    for (const char* h :
         {"\r\nlang: cn\r\n", "\r\niv: 4205839017362514\r\n",
          "\r\nPkg-Name: com.korrimo.merge.number.game\r\n",
          "\r\nContent-Type: application/json;charset=utf-8\r\n", "\r\nSet-Cookie: km_session=1.2.abc\r\n"}) {
        at.push_back(got.find(h));
        EXPECT_NE(at.back(), std::string::npos) << h << " in " << got;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << got;
    // The body is compared as text, so field order and spelling count as well: 1.2 + 0.3 goes out
    // as "1.50", with two decimals, and the views count is 0 because none was watched.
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
    // Stands for a configuration from an earlier run; the failed request must leave it in place.
    HttpDataManager::saveConfig({"9", "4"});
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
    DataManager::addMoney(Money::parse("0.5").value());
    game.settle();
    // 7.5 + 0.5 is kept although neither the login nor the sync got through, and the local form of
    // the sum is "8", without decimals.
    EXPECT_EQ(game.money(), "8");
    EXPECT_FALSE(HttpDataManager::hasUser());
    EXPECT_EQ(HttpDataManager::GetConfigInfo().red_dialog_show, "9");
    EXPECT_TRUE(game.prefs.getString(HttpClient::KEY_COOKIE).empty());
}

// Polls until the exchange is done, 10 s of real time at most.
void await(BeastHttp& http, const std::shared_ptr<const HttpExchange>& ex) {
    // Returns quietly when the time is up, so callers check `done` or the status themselves.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ex->done && std::chrono::steady_clock::now() < end) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int freePort() {
    // The probe is closed on return, so the number is free again but not reserved for the caller.
    CannedServer probe("");
    return std::stoi(probe.url().substr(probe.url().rfind(':') + 1));
}

// openssl s_server on loopback with a certificate made for `subjectAltName`; it answers
// every request with a page of its own. Bounded: it ends by itself after 30 s.
class TlsPeer {
public:
    TlsPeer(const TempDir& dir, const std::string& name, const std::string& altName) {
        cert = dir.path() + "/" + name + "-cert.pem";
        std::string key = dir.path() + "/" + name + "-key.pem";
        // The certificate is self-signed, so it is its own root: adding it to the trusted roots is
        // enough to vouch for this peer. The key is left unencrypted, so the server can start
        // without asking for a passphrase.
        made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                            "-subj /CN=korrimo-test -addext subjectAltName=" +
                            altName + " -days 1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1")
                               .c_str()) == 0;
        port = freePort();
        std::string pidFile = dir.path() + "/" + name + ".pid";
        // The shell puts the server in the background and returns at once, after writing the
        // process id to the file read below. That id belongs to `timeout`, which passes a
        // termination signal on to openssl.
        std::system(("timeout 30 openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
                     " -cert " + cert + " -key " + key + " >/dev/null 2>&1 & echo $! >" + pidFile)
                        .c_str());
        std::ifstream(pidFile) >> pid;
        // Waits up to 100 times 50 ms, about 5 s, for the port to accept. The constructor returns
        // either way, so a test has to check listening() itself.
        for (int i = 0; i < 100 && !listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TlsPeer() {
        // An empty id means the file could not be read, and then there is nothing to kill.
        if (!pid.empty()) std::system(("kill " + pid + " 2>/dev/null").c_str());
    }
    // Tries a plain TCP connection without any TLS, so it tells that the port is open and nothing
    // about the certificate.
    bool listening() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return up;
    }

    bool made = false;
    std::string cert, pid;
    int port = 0;
};

// https: a certificate nobody vouches for, or one made for another name, gets no request;
// the same kind of peer answers once its certificate is among the trusted roots, given as
// a file (SSL_CERT_FILE) or as a hashed folder (SSL_CERT_DIR), the form the system's
// roots are read in.
TEST(ClientOverLoopbackTest, HttpsChecksTheCertificateAndTheName) {
    TempDir dir;
    enum Trust { NOBODY, AS_FILE, AS_FOLDER };
    // `altName` is the name inside the certificate and `host` the one the client dials. A 200
    // needs both a trusted certificate and a match of the two; status 0 stands for no answer.
    struct Case {
        const char* name;
        const char* altName;
        Trust trust;
        const char* host;
        int status;
    } cases[] = {
        {"untrusted", "IP:127.0.0.1", NOBODY, "127.0.0.1", 0},
        {"trusted", "IP:127.0.0.1", AS_FILE, "127.0.0.1", 200},
        {"trusted in a hashed folder", "IP:127.0.0.1", AS_FOLDER, "127.0.0.1", 200},
        {"trusted by name", "DNS:localhost", AS_FOLDER, "localhost", 200},
        {"trusted, made for another name", "DNS:elsewhere.example", AS_FILE, "127.0.0.1", 0},
        {"trusted, made for another address", "IP:127.0.0.2", AS_FOLDER, "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array, from 0 up, keeps the certificates, keys and folders of
        // the cases apart in the one shared directory.
        std::string name = std::to_string(&c - cases);
        TlsPeer peer(dir, name, c.altName);
        ASSERT_TRUE(peer.made);
        ASSERT_TRUE(peer.listening()) << "the peer never came up";
        std::string folder = dir.path() + "/roots" + name;
        if (c.trust == AS_FILE) setenv("SSL_CERT_FILE", peer.cert.c_str(), 1);
        // OpenSSL finds a root in a folder by a file name derived from the subject's hash, so
        // copying the certificate is not enough: rehash has to create those names.
        if (c.trust == AS_FOLDER) {
            ASSERT_EQ(std::system(("mkdir " + folder + " && cp " + peer.cert + " " + folder +
                                   "/ && openssl rehash " + folder + " >/dev/null 2>&1")
                                      .c_str()),
                      0);
            setenv("SSL_CERT_DIR", folder.c_str(), 1);
        }
        {
            BeastHttp http; // reads the roots on its first https request
            HttpRequest r;
            r.url = "https://" + std::string(c.host) + ":" + std::to_string(peer.port) + "/";
            r.timeoutSeconds = 5;
            auto ex = http.send(r);
            await(http, ex);
            EXPECT_TRUE(ex->done);
            EXPECT_EQ(ex->response.status, c.status);
            if (c.status == 0) {
                EXPECT_TRUE(ex->response.body.empty());
            }
        }
        // Both are cleared after each case, so that a certificate trusted in one does not count in
        // the next.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
}

// Chunk sizes are written in hexadecimal on the wire, so 255 becomes "ff".
std::string hex(size_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

// The answer's forms the client reads whole, and the ones it reads as no answer at all.
TEST(ClientOverLoopbackTest, AnswersOfEveryLengthFormAreReadWhole) {
    // One byte over the cap, the smallest body that must be refused; the three last cases send it
    // in each of the length forms.
    std::string big(BeastHttp::MAX_BODY + 1, 'x');
    struct Case {
        const char* name;
        std::string response;
        int status;
        std::string body;
        // Only the case that resolves a host name overrides this default.
        const char* host = "127.0.0.1";
    } cases[] = {
        {"Content-Length", answer(200, "{}"), 200, "{}"},
        {"chunked",
         "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n1\r\n{\r\n1\r\n}\r\n0\r\n\r\n",
         200, "{}"},
        {"until the peer closes", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n{\"a\":1}", 200, R"({"a":1})"},
        {"by host name", answer(200, "{}"), 200, "{}", "localhost"},
        {"a redirect is not followed", "HTTP/1.1 302 X\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         302, ""},
        {"cut short", "HTTP/1.1 200 X\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{}", 0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 0, ""},
        {"over the body cap", answer(200, big), 0, ""},
        {"over the body cap, chunked",
         "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(big.size()) + "\r\n" + big +
             "\r\n0\r\n\r\n",
         0, ""},
        {"over the body cap, until the peer closes", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + big, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer peer(c.response);
        BeastHttp http;
        HttpRequest r;
        // Keeps the peer's ":port" and puts the case's host before it, so "localhost" reaches the
        // same listener as the address does.
        r.url =
            "http://" + std::string(c.host) + peer.url().substr(peer.url().rfind(':')) + "/api/block/config";
        auto ex = http.send(r);
        await(http, ex);
        ASSERT_TRUE(ex->done);
        EXPECT_EQ(ex->response.status, c.status);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and the first 60 bytes,
        // not a whole body beyond the cap.
        EXPECT_TRUE(ex->response.body == c.body)
            << ex->response.body.size() << " bytes: " << ex->response.body.substr(0, 60);
        if (c.status == 0) {
            // A failed answer leaves nothing half-read behind: status 0 comes with no headers and,
            // as checked above, no body.
            EXPECT_TRUE(ex->response.headers.empty());
        }
        EXPECT_EQ(http.inFlight(), 0u);
    }
    // Headers come back in the order sent, names as written, repeated ones kept.
    CannedServer peer("HTTP/1.1 200 X\r\nContent-Length: 0\r\nX-Korrimo: a\r\nx-korrimo: b\r\n\r\n");
    BeastHttp http;
    HttpRequest r;
    r.url = peer.url() + "/";
    auto ex = http.send(r);
    await(http, ex);
    EXPECT_EQ(ex->response.headers,
              (HttpHeaders{{"Content-Length", "0"}, {"X-Korrimo", "a"}, {"x-korrimo", "b"}}));
    // The lookup ignores case and returns the first of the repeated headers, "a" and not "b".
    ASSERT_NE(ex->response.header("X-KORRIMO"), nullptr);
    EXPECT_EQ(*ex->response.header("X-KORRIMO"), "a");
}

// A request that would not go out as written (another scheme, a user name in the address,
// a line break that would start a header of its own) fails at once and reaches nobody.
TEST(ClientOverLoopbackTest, RequestsThatCannotBeSentAsWrittenReachNobody) {
    CannedServer peer(answer(200, "{}"));
    std::string at = peer.url().substr(7); // 127.0.0.1:PORT
    struct Case {
        const char* name;
        std::string method, url;
        HttpHeaders headers;
    } cases[] = {
        {"ftp", "GET", "ftp://" + at + "/", {}},
        {"user name", "GET", "http://someone@" + at + "/", {}},
        {"space in the path", "GET", "http://" + at + "/a b", {}},
        {"line break in the path", "GET", "http://" + at + "/a\r\nX-Evil: 1", {}},
        {"line break in a value", "GET", "http://" + at + "/", {{"lang", "cn\r\nX-Evil: 1"}}},
        {"colon in a name", "GET", "http://" + at + "/", {{"X-Evil: 1\r\nlang", "cn"}}},
        {"space in the method", "GET / HTTP/1.1\r\nX", "http://" + at + "/", {}},
        {"no port number", "GET", "http://127.0.0.1:99999/", {}},
        {"no host", "GET", "http:///path", {}},
    };
    BeastHttp http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r;
        r.method = c.method;
        r.url = c.url;
        r.headers = c.headers;
        auto ex = http.send(r);
        // Checked straight after send, without a poll in between: the refusal is decided on the
        // spot.
        EXPECT_TRUE(ex->done);
        EXPECT_EQ(ex->response.status, 0);
    }
    EXPECT_EQ(http.inFlight(), 0u);
    // About 100 ms of polling, so that a request wrongly let through would have time to reach the
    // peer and show up in received().
    for (int i = 0; i < 20; ++i) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(peer.received().empty()) << peer.received();
}

TEST(ClientOverLoopbackTest, APeerThatNeverAnswersOnlyCostsTheCallbackAfterTheTimeout) {
    CannedServer silent("", false); // accepts into its backlog, never reads or writes
    BeastHttp http;
    HttpRequest r;
    r.url = silent.url() + "/api/block/config";
    r.timeoutSeconds = 1;
    auto ex = http.send(r);
    // Ten polls in quick succession take far less than the one-second timeout, so the exchange
    // must still be open afterwards.
    for (int i = 0; i < 10; ++i)
        http.poll();
    EXPECT_FALSE(ex->done);
    await(http, ex);
    EXPECT_TRUE(ex->done);
    // A timeout looks to the caller like other failures: done, with status 0.
    EXPECT_EQ(ex->response.status, 0);
    EXPECT_EQ(http.inFlight(), 0u);
}

// Held requests reach nobody, however often the game polls, until the window lets them go.
TEST(ClientOverLoopbackTest, HeldRequestsGoOutOnlyOnRelease) {
    CannedServer peer(answer(200, "{}"));
    // The argument makes the client hold what it is given until release() is called.
    BeastHttp http(true);
    HttpRequest r;
    r.url = peer.url() + "/api/block/config";
    // Two requests, so the test also shows that a single release lets go of everything held.
    auto first = http.send(r), second = http.send(r);
    for (int i = 0; i < 20; ++i) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(first->done);
    // Held requests already count as in flight, so code that waits for the count to reach zero
    // waits for them too.
    EXPECT_EQ(http.inFlight(), 2u);
    EXPECT_TRUE(peer.received().empty());
    http.release();
    await(http, first);
    await(http, second);
    EXPECT_EQ(first->response.status, 200);
    EXPECT_EQ(second->response.status, 200);
    // The peer keeps just the last request, which is enough here since both ask for the same path.
    EXPECT_NE(peer.received().find("GET /api/block/config"), std::string::npos);
}

} // namespace
} // namespace km::server::test
