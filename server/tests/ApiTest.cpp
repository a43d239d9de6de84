/*
 * Drives the server's Api in process, without a socket: a request goes in as a struct, the sealed
 * answer is opened, and the storage is read back to see what was really kept. The usual path is a
 * login for a cookie, a rewarded view filled, started and completed, then a sync that claims money
 * on the strength of it. Time is a plain number in the fixture that the Api reads through a
 * callback, so tests expire sessions, refill limits and ripen views by adding to it. Tests that
 * change the settings build the Api again over the same storage. Two further tests check the
 * hand-written JSON writer and reader against the JSON tree.
 */
#include "Api.h"
#include "ServerHarness.h"

#include "net/AesCbcUtil.h"
#include "net/Base64.h"
#include "net/ServerRecords.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace km::server::test {
namespace {

using nlohmann::json;

// The parameter names the database kind, so each test runs once per kind with a fixture of its
// own. Members are destroyed in reverse order: the Api goes before the storage it refers to, and
// the storage before its directory.
class ApiTest : public ::testing::TestWithParam<std::string> {
protected:
    // The key and IV are those the tests seal with. The 3600 s session matters to tests that move
    // the clock: past that they have to log in again. `nowMs` is declared last but is already set
    // when this body runs, so the callback may read it at once.
    ApiTest() {
        settings.cipherKey = KEY;
        settings.cipherIv = IV;
        settings.sessionSecret = std::string(40, 's');
        settings.sessionSeconds = 3600;
        seal(""); // installs the cipher
        storage = openStorage(databaseUrl(GetParam(), dir), 2);
        api = std::make_unique<Api>(settings, *storage,
                                    RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
                                    [this] { return nowMs; });
    }

    // Goes straight to `handle`, so headers and peer address are exactly what the test passes.
    ApiResponse call(const std::string& method, const std::string& target, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     const std::string& peer = "") {
        return api->handle({method, target, std::move(headers), body, peer});
    }
    // The device is pasted into the JSON text unescaped, so it must hold no quote or backslash. It
    // serves as the openid too.
    ApiResponse loginFrom(const std::string& device, const std::string& peer,
                          const std::string& country = "CN") {
        return call("POST", "/lw/auth2",
                    seal(R"({"platform":0,"openid":")" + device + R"(","device_id":")" + device +
                         R"(","country":")" + country + R"(","is_new":false})"),
                    {}, peer);
    }
    // Logs the device in; returns its session cookie pair.
    std::string login(const std::string& device, json* data = nullptr) {
        // A failure is recorded with EXPECT because ASSERT can't be used in a function that
        // returns a value. The cookie is cut at the first semicolon, which leaves `km_session=...`
        // without its attributes, as a client would send it back.
        ApiResponse r = loginFrom(device, "");
        EXPECT_EQ(r.status, 200) << r.body;
        if (data) *data = json::parse(unseal(r.body))["data"];
        return r.setCookie.substr(0, r.setCookie.find(';'));
    }
    // The Api again, under the settings as they are now.
    void remake() {
        api = std::make_unique<Api>(settings, *storage,
                                    RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
                                    [this] { return nowMs; });
    }
    // The collector takes plain JSON, unlike the login, ad and sync bodies, which are sealed.
    ApiResponse collect(const std::string& cookie, const json& batch) {
        return call("POST", "/collect/events", batch.dump(), {{"Cookie", cookie}});
    }
    // Lines of all devices together, so a test with two devices has to count both.
    std::vector<std::string> storedLines() {
        std::vector<std::string> out;
        storage->forEachEvent([&](const EventRecord& e) { out.push_back(e.line); });
        return out;
    }
    ApiResponse ad(const std::string& path, const std::string& cookie, const json& body) {
        return call("POST", path, seal(body.dump()), {{"Cookie", cookie}});
    }
    // Gives a null document when the status is wrong. Reading a string out of that throws, so
    // callers that need one check the status first.
    static json answer(const ApiResponse& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(unseal(r.body)) : json();
    }
    // A view filled, started and closed `afterMs` later by the server's clock: whether it rewarded.
    bool watch(const std::string& cookie, const std::string& format = "rewarded", int64_t afterMs = 5000) {
        ApiResponse f = ad("/ad/fill", cookie, {{"placement", "test"}, {"format", format}});
        EXPECT_EQ(f.status, 200) << f.body;
        // Leaves before the view id is read, since a refused fill has none.
        if (f.status != 200) return false;
        std::string view = answer(f)["data"]["view"];
        EXPECT_EQ(ad("/ad/start", cookie, {{"view", view}}).status, 200);
        // Moves the clock all tests share. The default 5000 ms is the full length of the rewarded
        // creative, and each watch also uses up that much of the session.
        nowMs += afterMs;
        ApiResponse c = ad("/ad/complete", cookie, {{"view", view}});
        EXPECT_EQ(c.status, 200) << c.body;
        return c.status == 200 && answer(c)["data"]["rewarded"] == true;
    }
    // Only the money varies. `rv_count` is always sent as 2, whatever was really watched, so tests
    // with other numbers of views also show that credit doesn't follow the client's count. The
    // header name can be changed because the game sends its cookie under `Set-Cookie`.
    ApiResponse sync(const std::string& cookie, const std::string& money, const char* header = "Cookie") {
        return call("PUT", "/lw/user/info",
                    seal(R"({"coin":"0","coin_today":"0","money":")" + money +
                         R"(","money_today":"0","rv_count":2})"),
                    {{header, cookie}});
    }
    // Throws when there is no such player, which fails the test.
    std::string stored(int64_t user) { return storage->find(user).value().money; }

    TempDir dir;
    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Api> api;
    // Stands still unless a test adds to it. It falls at 08:00 UTC: 1800000000 s leaves 28800 when
    // divided by 86400, which fixes the time left to midnight in the quota test.
    int64_t nowMs = 1'800'000'000'000;
};

TEST_P(ApiTest, LoginMakesThePlayerOnceAndHandsOutASession) {
    json first, again;
    std::string cookie = login("device-a", &first);
    // Puts the second login 5 s after the first, so the checks below can tell the creation time,
    // which stays, from the login time, which moves.
    nowMs += 5000;
    login("device-a", &again);
    EXPECT_EQ(first["user_id"], again["user_id"]);
    EXPECT_EQ(again["money"], 0.0);
    EXPECT_EQ(again["device_id"], "device-a");
    EXPECT_EQ(again["create_time"], 1'800'000'000'000);
    EXPECT_EQ(again["login_time"], 1'800'000'005'000);
    // An exact count, so a member added to or dropped from the login record has to be changed here
    // too.
    EXPECT_EQ(again.size(), 31u) << "every member of the login record";
    EXPECT_EQ(cookie.rfind("km_session=", 0), 0u);
    json other;
    login("device-b", &other);
    EXPECT_NE(other["user_id"], first["user_id"]);
}

// Each body fails at a different stage, from Base64 and decryption to JSON, types and limits, yet
// the answers must be identical, so that a client can't learn from them how far its body got.
TEST_P(ApiTest, EveryUnreadableBodyGetsOneAnswerAndStoresNothing) {
    std::string cookie = login("device-a");
    std::string wrongKey = AesCbcUtil::Encrypt(R"({"device_id":"x"})", "K0rr1m0DevKey027", IV);
    std::string wrongIv = AesCbcUtil::Encrypt(R"({"device_id":"x"})", KEY, "4205839017362515");
    std::string damaged = seal(R"({"device_id":"x"})");
    // Swaps one character near the end for another Base64 character that surely differs. The text
    // still decodes, but the last cipher block is changed.
    damaged[damaged.size() - 5] = damaged[damaged.size() - 5] == 'A' ? 'B' : 'A';
    const std::string bodies[] = {
        "",
        "not base64 at all",
        Base64::encode("short"),
        wrongKey,
        wrongIv,
        damaged,
        seal("not json"),
        seal("[1]"),
        seal("{}"),                                  // no device
        seal(R"({"device_id":7})"),                  // wrong type
        seal(R"({"device_id":"x","platform":"0"})"), // wrong type elsewhere
        seal(R"({"device_id":""})"),
        seal(R"({"device_id":"a\u0001b"})"),
        seal("{\"device_id\":\"" + std::string(200, 'd') + "\"}"),
    };
    for (const std::string& b : bodies) {
        ApiResponse r = call("POST", "/lw/auth2", b);
        EXPECT_EQ(r.status, 400) << b;
        EXPECT_EQ(r.body, Api::badRequest().body);
        EXPECT_TRUE(r.setCookie.empty());
    }
    // These go out with a valid cookie, so a 400 can only be about the body. Amounts must be
    // texts, with a point and no sign, and the view count a whole number.
    const std::string syncs[] = {
        "junk", wrongKey, seal("{}"),
        seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0"})"),               // missing
        seal(R"({"coin":"0","coin_today":"0","money":3.0,"money_today":"0","rv_count":1})"),     // wrong type
        seal(R"({"coin":"0","coin_today":"0","money":"3,00","money_today":"0","rv_count":1})"),  // not an
                                                                                                 // amount
        seal(R"({"coin":"0","coin_today":"0","money":"-3.00","money_today":"0","rv_count":1})"), // negative
        seal(
            R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":1.5})"), // wrong type
    };
    for (const std::string& b : syncs) {
        ApiResponse r = call("PUT", "/lw/user/info", b, {{"Cookie", cookie}});
        EXPECT_EQ(r.status, 400) << b;
        EXPECT_EQ(r.body, Api::badRequest().body);
    }
    // Ids in a new database start at 1, so the only login above made player 1. A second player
    // could only have come from one of the refused bodies.
    EXPECT_EQ(stored(1), "0");
    EXPECT_FALSE(storage->find(2)) << "no player made by a bad login";
}

TEST_P(ApiTest, SyncNeedsAValidSessionAndAReachableBalance) {
    json data;
    std::string cookie = login("device-a", &data);
    int64_t user = data["user_id"];
    std::string token = cookie.substr(cookie.find('=') + 1);
    // Puts the next user's id in front of the first dot and keeps the rest of the token, so the
    // signature belongs to another id.
    std::string forged = "km_session=" + std::to_string(user + 1) + token.substr(token.find('.'));

    // The cases run in order on one player, each starting from the balance the one before left. An
    // older amount on the chain, 6.00 against 9.00, is answered 200 and changes nothing, while an
    // amount off the chain gets 409 whether it is higher or lower.
    struct Case {
        const char* name;
        std::string cookie;
        const char* header;
        std::string money;
        int status;
        std::string storedAfter;
        int views = 0; // verified rewarded views watched before the sync
    } cases[] = {
        {"no session", "", "Cookie", "3.00", 401, "0"},
        {"forged user", forged, "Cookie", "3.00", 401, "0"},
        {"bad signature", cookie + "0", "Cookie", "3.00", 401, "0"},
        {"first envelope, free", cookie, "Cookie", "3.00", 200, "3.00"},
        {"through the game's header", cookie, "Set-Cookie", "6.00", 200, "6.00", 1},
        {"among other cookies", "a=b; " + cookie + "; c=d", "Cookie", "9.00", 200, "9.00", 1},
        {"the same again", cookie, "Cookie", "9.00", 200, "9.00"},
        {"a late, older one", cookie, "Cookie", "6.00", 200, "9.00"},
        {"not on the chain", cookie, "Cookie", "9.50", 409, "9.00"},
        {"a raise to the chain's end", cookie, "Cookie", "100.00", 409, "9.00"},
        {"lower, off the chain", cookie, "Cookie", "1.00", 409, "9.00"},
        {"three more envelopes", cookie, "Cookie", "13.50", 200, "13.50", 3}, // 12.00, then tier 2: 13.50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five views in all, so the clock moves 25 s and the session stays valid through the
        // table.
        for (int i = 0; i < c.views; ++i)
            EXPECT_TRUE(watch(cookie));
        // An empty cookie stands for no header at all, not for a header with an empty value.
        ApiResponse r =
            c.cookie.empty()
                ? call("PUT", "/lw/user/info",
                       seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":2})"))
                : sync(c.cookie, c.money, c.header);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(stored(user), c.storedAfter);
        // A success is sealed and carries the balance as a number. A refusal is plain JSON with
        // the status repeated as its code.
        if (c.status == 200) {
            json env = json::parse(unseal(r.body));
            EXPECT_EQ(env["code"], 200);
            EXPECT_EQ(env["data"]["money"], std::stod(c.storedAfter));
        } else {
            EXPECT_EQ(json::parse(r.body)["code"], c.status);
        }
    }
    // One second more than a session lasts, so the cookie expires however little time the views
    // took.
    nowMs += 3601 * 1000;
    EXPECT_EQ(sync(cookie, "15.00").status, 401) << "an expired session";
    json again;
    login("device-a", &again);
    EXPECT_EQ(again["money"], 13.5) << "the login hands back the stored balance";
}

// The configuration is answered in plain JSON without a session, and the query string plays no
// part in finding the route. An unknown path gives 404, a known path with the wrong method 405.
TEST_P(ApiTest, SettingsAndUnknownRoutes) {
    ApiResponse r = call("GET", "/api/block/config?x=1", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"msg":"success","code":200,"data":{"red_dialog_show":"5","close_dialog":"1"}})");
    EXPECT_EQ(call("GET", "/lw/auth3", "").status, 404);
    EXPECT_EQ(call("GET", "/lw/auth2", "").status, 405);
    EXPECT_EQ(call("POST", "/lw/user/info", "").status, 405);
}

TEST_P(ApiTest, ALoginEndsTheSessionsBeforeItAndARevocationEndsTheLast) {
    std::string first = login("device-a");
    EXPECT_EQ(sync(first, "3.00").status, 200);
    // Sets the two logins a second apart. The assertion that their cookies differ has to hold, or
    // the checks after it would say nothing about the older session.
    nowMs += 1000;
    std::string second = login("device-a");
    ASSERT_NE(first, second);
    EXPECT_EQ(sync(first, "3.00").status, 401) << "the session of an earlier login";
    EXPECT_EQ(sync(second, "3.00").status, 200);
    // Another device's login leaves this one's session alone.
    login("device-b");
    EXPECT_EQ(sync(second, "3.00").status, 200);

    // The result tells whether the device exists, which the `revoke` command turns into its exit
    // code.
    EXPECT_TRUE(storage->revokeSessions("device-a"));
    EXPECT_FALSE(storage->revokeSessions("device-unknown"));
    EXPECT_EQ(sync(second, "6.00").status, 401);
    EXPECT_EQ(call("POST", "/collect/events", R"({"device_id":"device-a","offset":0,"next":1,"lines":["x"]})",
                   {{"Cookie", second}})
                  .status,
              401)
        << "the collector takes no revoked session either";
    // The claim of 6.00 under the revoked session left the balance alone.
    EXPECT_EQ(stored(1), "3.00");
    nowMs += 1000;
    std::string third = login("device-a");
    EXPECT_TRUE(watch(third)) << "a login after the revocation holds";
    EXPECT_EQ(sync(third, "6.00").status, 200);
}

// Looks for the attribute in the whole cookie text, first without TLS, then with the same storage
// and a new Api that has it on.
TEST_P(ApiTest, TheCookieIsSecureOnlyWhenTheServerSpeaksTls) {
    ApiResponse plain = loginFrom("device-a", "");
    EXPECT_EQ(plain.setCookie.find("Secure"), std::string::npos) << plain.setCookie;
    settings.tls = true;
    remake();
    ApiResponse tls = loginFrom("device-a", "");
    EXPECT_NE(tls.setCookie.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << tls.setCookie;
}

// No time passes before the clock is moved, so the buckets only empty. The first two logins take
// both new-account tokens, and the third is refused for want of one but still uses a login token.
// With the known device's login that makes four, so the next is refused although its device is
// known.
TEST_P(ApiTest, LoginsAndNewAccountsPerAddressAreRateLimitedAndARefusalStoresNothing) {
    settings.loginBurst = 4;
    settings.loginsPerMinute = 6; // a token every 10 s
    settings.newAccountBurst = 2;
    settings.newAccountsPerMinute = 1;
    remake();
    EXPECT_EQ(loginFrom("new-1", "10.0.0.1").status, 200);
    EXPECT_EQ(loginFrom("new-2", "10.0.0.1").status, 200);
    ApiResponse third = loginFrom("new-3", "10.0.0.1");
    EXPECT_EQ(third.status, 429);
    EXPECT_EQ(json::parse(third.body)["code"], 429);
    EXPECT_TRUE(third.setCookie.empty());
    // The wait is the one extra header of a refusal, in whole seconds and at least 1, so a client
    // never retries at once.
    ASSERT_EQ(third.headers.size(), 1u);
    EXPECT_EQ(third.headers[0].first, "Retry-After");
    EXPECT_GE(std::stoi(third.headers[0].second), 1);
    EXPECT_FALSE(storage->knownDevice("new-3")) << "a refused first login makes no account";
    EXPECT_EQ(loginFrom("new-1", "10.0.0.1").status, 200) << "a known device is no new account";
    EXPECT_EQ(loginFrom("new-1", "10.0.0.1").status, 429) << "the fifth login within the burst";
    EXPECT_EQ(loginFrom("new-3", "10.0.0.2").status, 200) << "another address has its own buckets";

    // Six logins a minute is one token per 10 s, so exactly one login passes and the next is
    // refused.
    nowMs += 10'000;
    ApiResponse refilled = loginFrom("new-1", "10.0.0.1");
    EXPECT_EQ(refilled.status, 200) << "a token back after 10 s";
    EXPECT_EQ(loginFrom("new-1", "10.0.0.1").status, 429);
}

// Limits are tried at their last good length and one past it. What happens beyond differs: a
// device id of 129 or a log name of 65 characters is refused, while a country of 9 is dropped to
// an empty text and the login goes on.
TEST_P(ApiTest, TextLimitsHoldOnePastTheirEdge) {
    const std::string at128(128, 'd'), at129(129, 'd');
    EXPECT_EQ(loginFrom(at128, "").status, 200);
    EXPECT_EQ(loginFrom(at129, "").status, 400);
    EXPECT_FALSE(storage->knownDevice(at129));
    struct Country {
        std::string sent, answered;
    } countries[] = {{"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFGHI", ""}};
    for (const Country& c : countries) {
        ApiResponse r = loginFrom("device-a", "", c.sent);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(unseal(r.body))["data"]["country"], c.answered) << c.sent;
    }
    // Uses the longest allowed device id, so the first batch also shows that the session and the
    // collector both take it.
    std::string cookie = login(at128);
    struct Batch {
        std::string device, log;
        int status;
    } batches[] = {
        {at128, std::string(64, 'l'), 200},
        {at128, std::string(65, 'l'), 400},
        {at129, "x", 400},
    };
    for (const Batch& b : batches)
        EXPECT_EQ(
            collect(cookie,
                    {{"device_id", b.device}, {"log", b.log}, {"offset", 0}, {"next", 9}, {"lines", {"x"}}})
                .status,
            b.status)
            << b.device.size() << " " << b.log.size();
}

// A batch is refused when it has no lines or doesn't move the offset on. Were one accepted at
// offset 0, the real batch starting there could be taken for a repeat and its lines lost, hence
// the check on `duplicate`.
TEST_P(ApiTest, AnEmptyBatchIsRefusedSoTheRealFirstOneIsStored) {
    std::string cookie = login("device-a");
    for (const json& empty :
         {json{{"device_id", "device-a"}, {"offset", 0}, {"next", 0}, {"lines", json::array()}},
          json{{"device_id", "device-a"}, {"offset", 0}, {"next", 50}, {"lines", json::array()}},
          json{{"device_id", "device-a"}, {"offset", 0}, {"next", 0}, {"lines", {"a"}}}})
        EXPECT_EQ(collect(cookie, empty).status, 400) << empty.dump();
    ApiResponse real =
        collect(cookie, {{"device_id", "device-a"}, {"offset", 0}, {"next", 20}, {"lines", {"a", "b"}}});
    ASSERT_EQ(real.status, 200);
    EXPECT_EQ(json::parse(real.body)["data"]["duplicate"], false);
    EXPECT_EQ(storedLines(), (std::vector<std::string>{"a", "b"}));
}

TEST_P(ApiTest, TheCollectorRefusesUnbelievableRevenueAndCountsIt) {
    // The limit itself is still accepted: 1.0 is kept and 1.000001 refused.
    settings.maxImpressionRevenue = 1.0;
    remake();
    std::string cookie = login("device-a");
    // The value may be of any JSON type and the key may vary, because the limit has to hold for
    // numbers and for numbers written as text.
    auto impression = [](json revenue, const char* key = "publisher_revenue") {
        return json{
            {"backend", "analytics"}, {"name", "Adnexo_ilrd"}, {"time", 5}, {"properties", {{key, revenue}}}}
            .dump();
    };
    // A line that isn't JSON is kept: the check judges revenue, not the form of the line.
    const std::vector<std::string> kept = {impression(0.02), impression(1.0), impression("0.5", "af_revenue"),
                                           "not json"};
    const std::vector<std::string> refused = {impression(1e300),    impression(-0.01),
                                              impression(1.000001), impression("Infinity", "af_revenue"),
                                              impression("1e300"),  impression(json::array())};
    std::vector<std::string> lines = kept;
    lines.insert(lines.end(), refused.begin(), refused.end());
    ApiResponse r =
        collect(cookie, {{"device_id", "device-a"}, {"offset", 0}, {"next", 900}, {"lines", lines}});
    // Bad lines don't fail the batch. Four are stored and six counted as refused, and the offset
    // moves past all ten, or the device would send the same lines for ever.
    ASSERT_EQ(r.status, 200) << r.body;
    json data = json::parse(r.body)["data"];
    EXPECT_EQ(data["stored"], kept.size());
    EXPECT_EQ(data["refused"], refused.size());
    EXPECT_EQ(data["next"], 900) << "the device goes on past the refused lines";
    EXPECT_EQ(storedLines(), kept);
}

// Device a stores 3 lines, is refused 3 more because 6 exceeds 5, then stores 2. Refused lines use
// up nothing, or those 2 would not have fitted. The last batch would be its third.
TEST_P(ApiTest, TheCollectorKeepsADailyQuotaPerDevice) {
    settings.collectBatchesPerDay = 2;
    settings.collectLinesPerDay = 5;
    remake();
    std::string a = login("device-a"), b = login("device-b");
    auto batch = [](const char* device, int64_t offset, int lines) {
        return json{{"device_id", device},
                    {"offset", offset},
                    {"next", offset + 10},
                    {"lines", std::vector<std::string>(size_t(lines), "l")}};
    };
    EXPECT_EQ(collect(a, batch("device-a", 0, 3)).status, 200);
    ApiResponse lines = collect(a, batch("device-a", 10, 3));
    EXPECT_EQ(lines.status, 429) << "six lines in a day";
    EXPECT_EQ(collect(a, batch("device-a", 10, 2)).status, 200);
    ApiResponse batches = collect(a, batch("device-a", 20, 1));
    EXPECT_EQ(batches.status, 429) << "a third batch";
    ASSERT_EQ(batches.headers.size(), 1u);
    // Quotas start again at midnight UTC. From the fixture's 08:00 that is 57600 s, and the header
    // must say exactly so.
    int64_t untilMidnight = 86400 - (nowMs / 1000) % 86400;
    EXPECT_EQ(batches.headers[0],
              (std::pair<std::string, std::string>{"Retry-After", std::to_string(untilMidnight)}));
    EXPECT_EQ(collect(b, batch("device-b", 0, 5)).status, 200) << "another device's quota";
    // 3 and 2 lines from the first device and 5 from the second.
    EXPECT_EQ(storedLines().size(), 10u) << "nothing of a refused batch";
    // Sixteen hours on, the session has expired as well, so the device logs in again. The batch
    // refused at offset 20 is now taken at that same offset.
    nowMs += untilMidnight * 1000;
    a = login("device-a");
    EXPECT_EQ(collect(a, batch("device-a", 20, 1)).status, 200) << "the next day";
}

TEST_P(ApiTest, AViewRewardsOnceWhenItsDeviceClosesItAfterItsLength) {
    std::string cookie = login("device-a");
    std::string other = login("device-b");
    ApiResponse f = ad("/ad/fill", cookie, {{"placement", "red_bag"}, {"format", "rewarded"}});
    ASSERT_EQ(f.status, 200);
    json fill = answer(f);
    EXPECT_EQ(fill["code"], 0);
    std::string view = fill["data"]["view"];
    EXPECT_EQ(view.size(), 32u);
    EXPECT_EQ(fill["data"]["creative"]["id"], "house-rewarded");
    EXPECT_EQ(fill["data"]["creative"]["seconds"], 5.0);
    EXPECT_FALSE(fill["data"]["creative"]["title"].get<std::string>().empty());

    // Another device's view is answered like one that doesn't exist, so the answer doesn't reveal
    // that the id is in use.
    EXPECT_EQ(ad("/ad/start", other, {{"view", view}}).status, 404) << "another device's view";
    EXPECT_EQ(ad("/ad/start", cookie, {{"view", "0123"}}).status, 404) << "an unknown view";
    // A `use` has to match exactly: other capitals, a trailing space, an empty text and values
    // that aren't text are all refused. Leaving it out, as below, is allowed.
    for (const json& use :
         {json("Revival"), json("revival "), json(""), json(1), json(nullptr), json::array()})
        EXPECT_EQ(ad("/ad/start", cookie, {{"view", view}, {"use", use}}).status, 400) << use.dump();
    // Only one view exists so far, so a start time of 0 on each view shows that none of the
    // refused starts marked it.
    storage->forEachView(
        [&](const AdView& v) { EXPECT_EQ(v.startMs, 0) << "a refused start stores nothing"; });
    EXPECT_EQ(ad("/ad/start", cookie, {{"view", view}}).status, 200);
    // A repeated start is answered as a success, so a client may send it again when it got no
    // reply.
    EXPECT_EQ(answer(ad("/ad/start", cookie, {{"view", view}}))["data"], json::object()) << "started again";
    // The creative lasts 5000 ms and 4000 are enough. The first case below closes after 3999 and
    // gets nothing.
    nowMs += 4000; // its length less the tolerance
    EXPECT_EQ(ad("/ad/complete", other, {{"view", view}}).status, 404);
    json done = answer(ad("/ad/complete", cookie, {{"view", view}}));
    EXPECT_EQ(done["code"], 0);
    EXPECT_EQ(done["data"]["rewarded"], true);
    EXPECT_EQ(answer(ad("/ad/complete", cookie, {{"view", view}}))["data"]["rewarded"], false) << "once";

    // Closing is answered 200 in each case and only `rewarded` differs. The waits add up to about
    // 3026 s with the one above, which keeps the session under its 3600 s, so the long last wait
    // can't fail because of the login.
    struct Case {
        const char* name;
        const char* format;
        bool start;
        int64_t afterMs;
        bool rewarded;
    } cases[] = {
        {"closed a moment too soon", "rewarded", true, 3999, false},
        {"never started", "rewarded", false, 6000, false},
        {"an interstitial", "interstitial", true, 6000, false},
        {"a banner", "banner", true, 6000, false},
        {"long after", "rewarded", true, 3000 * 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string v =
            answer(ad("/ad/fill", cookie, {{"placement", "p"}, {"format", c.format}}))["data"]["view"];
        if (c.start) ad("/ad/start", cookie, {{"view", v}});
        nowMs += c.afterMs;
        EXPECT_EQ(answer(ad("/ad/complete", cookie, {{"view", v}}))["data"]["rewarded"], c.rewarded);
    }
    json data;
    cookie = login("device-a", &data);
    // The view closed at 4000 ms and the one closed long after. The others were too short, never
    // started or of a format that pays nothing.
    EXPECT_EQ(data["rv_count"], 2) << "the server's own count of verified views";

    EXPECT_EQ(ad("/ad/fill", cookie, {{"placement", "p"}, {"format", "video"}}).status, 400);
    EXPECT_EQ(ad("/ad/fill", cookie, {{"format", "rewarded"}}).status, 400);
    EXPECT_EQ(ad("/ad/complete", cookie, {{"view", 5}}).status, 400);
    // Sent without a cookie, so a good body alone doesn't fill an ad.
    EXPECT_EQ(call("POST", "/ad/fill", seal(R"({"placement":"p","format":"rewarded"})")).status, 401);
    EXPECT_EQ(call("GET", "/ad/fill", "").status, 405);
}

TEST_P(ApiTest, AFormatWithoutCreativesFillsNothing) {
    // One banner is the whole stock. Its length is given in milliseconds, so 200 is answered as
    // 0.2 seconds.
    settings.adCreatives = {{"only", "Only", "banner", 200}};
    api = std::make_unique<Api>(settings, *storage,
                                RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
                                [this] { return nowMs; });
    std::string cookie = login("device-a");
    ApiResponse none = ad("/ad/fill", cookie, {{"placement", "p"}, {"format", "rewarded"}});
    EXPECT_EQ(none.status, 404);
    // The refusal is plain JSON with a code other than 0, since 0 is what a filled ad carries.
    EXPECT_NE(json::parse(none.body)["code"], 0);
    EXPECT_EQ(answer(ad("/ad/fill", cookie,
                        {{"placement", "p"}, {"format", "banner"}}))["data"]["creative"]["seconds"],
              0.2);
}

// What a sync is credited: the chain's steps up to what verified views and the allowance back.
TEST_P(ApiTest, ASyncIsCreditedTheStepsItsEvidenceBacks) {
    // Each case has a device of its own and starts from 0. The allowance pays one step and each
    // view one more: two views and a claim of 9.00 are three steps, all paid. One view and 12.00
    // pay two of four, so 6.00 is stored and the answer is still 409. A claim off the chain
    // credits nothing, however many views there are.
    struct Case {
        const char* name;
        int views;           // verified views watched before the sync
        const char* claimed; // from 0: 3.00, 6.00, 9.00, 12.00, 13.50 ...
        int status;
        const char* stored;
        int64_t refused; // refusals recorded for the device after it
    } cases[] = {
        {"the free first envelope", 0, "3.00", 200, "3.00", 0},
        {"two steps, no view", 0, "6.00", 409, "3.00", 1},     // the allowance pays the first only
        {"three steps, two views", 2, "9.00", 200, "9.00", 0}, // the allowance and both views
        {"four steps, one view", 1, "12.00", 409, "6.00", 1},  // allowance and the view: 6.00
        {"a step off the chain", 5, "3.50", 409, "0", 1},      // nothing credited, views kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string device = std::string("credit-") + c.name;
        json data;
        std::string cookie = login(device, &data);
        for (int i = 0; i < c.views; ++i)
            ASSERT_TRUE(watch(cookie));
        ApiResponse r = sync(cookie, c.claimed);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(stored(data["user_id"]), c.stored);
        int64_t refusals = 0;
        // The cases share one storage, so refusals are counted for this player alone. The
        // comparison adds 1 or 0.
        storage->forEachRefusal([&](const Refusal& f) { refusals += f.userId == data["user_id"]; });
        EXPECT_EQ(refusals, c.refused);
    }
}

// A refused step stays refused, but the session goes on: each later envelope with its view is
// still credited, and the login hands back what the server holds.
TEST_P(ApiTest, ARefusedStepDoesNotStopLaterCredits) {
    json data;
    std::string cookie = login("device-a", &data);
    // Uses up the free allowance, so from here on each step needs a view.
    ASSERT_EQ(sync(cookie, "3.00").status, 200);
    EXPECT_EQ(sync(cookie, "6.00").status, 409) << "no view for it";
    ASSERT_TRUE(watch(cookie));
    // 9.00 is two steps above the stored 3.00 and one view pays for one, so 6.00 is stored. The
    // client stays one step ahead, which is why the next claim is refused in part as well.
    EXPECT_EQ(sync(cookie, "9.00").status, 409) << "the client still counts the refused step";
    EXPECT_EQ(stored(data["user_id"]), "6.00");
    ASSERT_TRUE(watch(cookie));
    EXPECT_EQ(sync(cookie, "12.00").status, 409);
    EXPECT_EQ(stored(data["user_id"]), "9.00");
    json again;
    std::string fresh = login("device-a", &again);
    // The client starts again from 9.00. One view then covers the single step to 12.00, and the
    // answer is 200.
    EXPECT_EQ(again["money"], 9.0);
    ASSERT_TRUE(watch(fresh));
    EXPECT_EQ(sync(fresh, "12.00").status, 200) << "back on the server's balance, nothing is refused";
    EXPECT_EQ(stored(data["user_id"]), "12.00");
}

TEST_P(ApiTest, TheCapsBoundStepsPerHourAndPerDay) {
    // Low enough that the caps, not the evidence, decide: the allowance and four views would pay
    // for five steps.
    settings.stepsPerHour = 2;
    settings.stepsPerDay = 3;
    api = std::make_unique<Api>(settings, *storage,
                                RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
                                [this] { return nowMs; });
    json data;
    std::string cookie = login("device-a", &data);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(watch(cookie, "rewarded", 5000));
    // Three steps are claimed and the hour allows two, so 6.00 is stored and the claim is refused
    // in part.
    EXPECT_EQ(sync(cookie, "9.00").status, 409); // the allowance and three views, two an hour
    EXPECT_EQ(stored(data["user_id"]), "6.00");
    nowMs += 3600 * 1000;
    // The hour outlasted the session, so a new login is needed. Two of the day's three steps are
    // spent, which leaves one of the two now claimed.
    cookie = login("device-a");
    EXPECT_EQ(sync(cookie, "12.00").status, 409) << "the day's third step, not its fourth";
    EXPECT_EQ(stored(data["user_id"]), "9.00");
    nowMs += 24 * 3600 * 1000;
    cookie = login("device-a");
    // The view that the caps left unspent is still good a day later, and no new one is watched.
    EXPECT_EQ(sync(cookie, "12.00").status, 200) << "a day later, the views kept pay";
    EXPECT_EQ(stored(data["user_id"]), "12.00");
}

// A text that is too long is an unreadable body, answered 400, and not a claim off the chain,
// which would be 409.
TEST_P(ApiTest, MoneyTextsLongerThanTheChainsTopAreUnread) {
    std::string cookie = login("device-a");
    // These are lengths of the whole text, the point and two decimals included: 7 gives 9999.00.
    // The others lie on both sides of 400.
    for (size_t digits : {7u, 398u, 399u, 400u, 401u}) {
        SCOPED_TRACE(digits);
        ApiResponse r = sync(cookie, std::string(digits - 3, '9') + ".00");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Api::badRequest().body);
    }
    EXPECT_EQ(stored(1), "0");
}

// Syncs racing on one player's row: one view backs one step, however many claim it.
TEST_P(ApiTest, FiftyConcurrentSyncsOnOneViewCreditOneStep) {
    json data;
    std::string cookie = login("device-a", &data);
    // Takes the free step first, so the race is for the one view and nothing else.
    ASSERT_EQ(sync(cookie, "3.00").status, 200);
    ASSERT_TRUE(watch(cookie));
    std::vector<std::thread> threads;
    std::vector<int> statuses(50);
    // Sealed once: the racers share nothing but the server.
    ApiRequest claim{"PUT",
                     "/lw/user/info",
                     {{"Cookie", cookie}},
                     seal(R"({"coin":"0","coin_today":"0","money":"6.00","money_today":"0","rv_count":2})"),
                     ""};
    // Each thread writes its own element of a vector that no longer grows, so no lock is needed.
    // The clock isn't moved while they run, and the checks wait until all have joined.
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = api->handle(claim).status; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(stored(data["user_id"]), "6.00");
    int64_t rows = 0, views = 0;
    // The view count is summed over the ledger: the free envelope's row used none, so a total of 1
    // shows the view was spent once.
    storage->forEachLedgerRow([&](const LedgerRow& r) {
        ++rows;
        views += r.views;
    });
    EXPECT_EQ(rows, 2) << "the free envelope and one credit";
    EXPECT_EQ(views, 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 50) << "the rest are the same balance again";
    EXPECT_EQ(sync(cookie, "9.00").status, 409) << "the view is used";
}

// The login answer is written without the JSON tree; it must be the tree's text exactly.
TEST(ServerAnswerText, LoginEnvelopeIsTheTreesText) {
    // An ordered document keeps the members in the order they are set, and the text comparison
    // depends on that order.
    auto viaTree = [](const auto& r) {
        nlohmann::ordered_json j;
        j["msg"] = "success";
        j["code"] = 200;
        j["data"] = toJson(r);
        return compactText(j);
    };
    LoginResponse plain;
    EXPECT_EQ(envelopeText(200, "success", plain), viaTree(plain));

    // Values where number or text output tends to differ: a negative zero, an exponent, a sum that
    // needs all its digits, both ends of the int range, quotes, backslashes, control characters
    // and bytes that aren't valid UTF-8.
    LoginResponse full;
    full.package_name = "com.korrimo.merge.number.game";
    full.money = 12.34;
    full.money_today = -0.0;
    full.ratio = 1e21;
    full.share_monty_total = 0.1 + 0.2;
    full.create_time = 1700000000123;
    full.login_time = -5;
    full.user_id = 2147483647;
    // Written as a subtraction because 2147483648 doesn't fit an int before the minus sign is
    // applied.
    full.pk_id = -2147483647 - 1;
    full.extra = {"a", "b\"c", ""};
    full.device_id = "dev\\ice\x01\x7f";
    full.name = "\xe4\xbd\xa0\xe5\xa5\xbd";
    full.country = "\xff\xfe";
    full.avatar_url = "line\nbreak\ttab";
    EXPECT_EQ(envelopeText(200, "success", full), viaTree(full));
    // Sums with and without decimals, one so small that it may be written with an exponent, and
    // one with fifteen digits.
    for (double money : {0.5, 3.0, 99999999.99, 1e-7, 123456789012345.0}) {
        full.money = money;
        EXPECT_EQ(envelopeText(200, "success", full), viaTree(full)) << money;
    }
    // The sync answer goes through the same envelope writer, so it is held to the tree's text as
    // well.
    SynResponse syn;
    syn.package_name = "p";
    syn.extra = {"x", "\u00e9"};
    syn.money = 6.1;
    syn.coin = 7;
    nlohmann::ordered_json j;
    j["msg"] = "success";
    j["code"] = 200;
    j["data"] = toJson(syn);
    EXPECT_EQ(envelopeText(200, "success", syn), compactText(j));
}

// The login body is read without the JSON tree; it must read as the tree does.
TEST(ServerAnswerText, LoginBodyReadsAsTheTree) {
    // For a repeated key the tree keeps the last value, so a wrong type followed by a text is read
    // and the reverse is not. The platform numbers lie on both edges of a 32-bit int and beyond 64
    // bits. White space may follow the object, but nothing else may.
    const char* bodies[] = {
        R"({"platform":0,"openid":"o","device_id":"d","token":"","pl_name":"","pl_avatar_url":"",)"
        R"("adid":"","country":"CN","token_for_business":"","master_pk_name":"","is_new":false})",
        R"({"device_id":"d"})",
        R"({})",
        R"({"device_id":"a","device_id":"b"})",
        R"({"device_id":1,"device_id":"b"})",
        R"({"device_id":"b","device_id":1})",
        R"({"device_id":"b","device_id":null})",
        R"({"device_id":null})",
        R"({"device_id":{"x":"y"}})",
        R"({"device_id":["d"]})",
        R"({"device_id":"d","other":{"device_id":1,"a":[1,{"b":null}]},"more":[[],{}]})",
        R"({"device_id":"d","platform":2147483647})",
        R"({"device_id":"d","platform":2147483648})",
        R"({"device_id":"d","platform":-2147483648})",
        R"({"device_id":"d","platform":-2147483649})",
        R"({"device_id":"d","platform":1.0})",
        R"({"device_id":"d","platform":"1"})",
        R"({"device_id":"d","is_new":true})",
        R"({"device_id":"d","is_new":1})",
        R"({"device_id":"d","platform":18446744073709551616})",
        R"({"device_id":"\u00e9\ud83d\ude00"})",
        "{\"device_id\":\"\xff\"}",
        R"({"device_id":"d"} x)",
        R"({"device_id":"d"})"
        "\n ",
        R"({"device_id":"d",})",
        R"([{"device_id":"d"}])",
        R"("d")",
        "5",
        "null",
        "",
        "{",
        R"({"device_id":"d")",
        R"({"device_id":"d"}{})",
    };
    auto fields = [](const LoginRequest& r) { return compactText(toJson(r)); };
    for (const char* body : bodies) {
        LoginRequest viaTree;
        bool treeRead = false;
        // With exceptions off, a text that can't be parsed gives a discarded value. That isn't an
        // object, so it counts as unread, like a bare array, text, number or null.
        nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_object()) {
            try {
                readJson(doc, viaTree);
                treeRead = true;
            } catch (const std::exception&) {
            }
        }
        LoginRequest direct;
        // Both readers must agree on whether the body is readable. The fields are compared only
        // when it is, since a failed read promises nothing about what it left behind.
        EXPECT_EQ(readJsonText(body, direct), treeRead) << body;
        if (treeRead) {
            EXPECT_EQ(fields(direct), fields(viaTree)) << body;
        }
    }
}

// The text is the fixture's parameter, from which the database address is made. The two
// ServerAnswerText tests need no database and run once, outside these suites.
INSTANTIATE_TEST_SUITE_P(Sqlite, ApiTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, ApiTest, ::testing::Values("Postgres"));

} // namespace
} // namespace km::server::test
