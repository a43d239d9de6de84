/*
 * Drives the Api object directly, without sockets, with each test run once on SQLite and once on
 * PostgreSQL. The fixture builds settings, storage and an Api whose clock is a plain field, so a
 * test moves time by adding to it. Requests go through helpers that encrypt the body and decrypt
 * the reply, and the session cookie from a login is handed on to the balance updates. Results are
 * checked twice, in the reply and in the storage behind it.
 */
#include "Api.h"
#include "ServerHarness.h"

#include "net/AesCbcUtil.h"
#include "net/Base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace km::server::test {
namespace {

using nlohmann::json;

class ApiTest : public ::testing::TestWithParam<std::string> {
protected:
    // The settings are filled in before the Api is built from them. The clock lambda captures
    // `this` and reads `nowMs` at each call, so later changes to the field take effect at once.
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

    ApiResponse call(const std::string& method, const std::string& target, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
        return api->handle({method, target, std::move(headers), body});
    }
    // Logs the device in; returns its session cookie pair.
    std::string login(const std::string& device, json* data = nullptr) {
        // The device name is pasted into the JSON unescaped, so it must not contain quotes or
        // backslashes. It serves as both openid and device_id.
        ApiResponse r = call("POST", "/lw/auth2",
                             seal(R"({"platform":0,"openid":")" + device + R"(","device_id":")" + device +
                                  R"(","country":"CN","is_new":false})"));
        EXPECT_EQ(r.status, 200) << r.body;
        if (data) *data = json::parse(unseal(r.body))["data"];
        // Keeps only "name=value" and drops the cookie's attributes after the first semicolon, as
        // a client does when it sends the cookie back.
        return r.setCookie.substr(0, r.setCookie.find(';'));
    }
    // `header` is a parameter because the session is accepted under "Set-Cookie" too, which one of
    // the cases below exercises.
    ApiResponse sync(const std::string& cookie, const std::string& money, const char* header = "Cookie") {
        return call("PUT", "/lw/user/info",
                    seal(R"({"coin":"0","coin_today":"0","money":")" + money +
                         R"(","money_today":"0","rv_count":2})"),
                    {{header, cookie}});
    }
    // value() throws when the player does not exist, so a wrong id fails the test instead of
    // comparing an empty balance.
    std::string stored(int64_t user) { return storage->find(user).value().money; }

    // Members are destroyed in reverse order: the api goes before the storage it uses, and the
    // storage before the directory holding its file.
    TempDir dir;
    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Api> api;
    int64_t nowMs = 1'800'000'000'000;
};

// Two logins five seconds apart must give one player: the id and create_time stay, and only
// login_time moves, from ...000000 to ...005000.
TEST_P(ApiTest, LoginMakesThePlayerOnceAndHandsOutASession) {
    json first, again;
    std::string cookie = login("device-a", &first);
    nowMs += 5000;
    login("device-a", &again);
    EXPECT_EQ(first["user_id"], again["user_id"]);
    EXPECT_EQ(again["money"], 0.0);
    EXPECT_EQ(again["device_id"], "device-a");
    EXPECT_EQ(again["create_time"], 1'800'000'000'000);
    EXPECT_EQ(again["login_time"], 1'800'000'005'000);
    EXPECT_EQ(again.size(), 31u) << "every member of the login record";
    EXPECT_EQ(cookie.rfind("km_session=", 0), 0u);
    json other;
    login("device-b", &other);
    EXPECT_NE(other["user_id"], first["user_id"]);
}

TEST_P(ApiTest, EveryUnreadableBodyGetsOneAnswerAndStoresNothing) {
    std::string cookie = login("device-a");
    // The same plaintext under a wrong key and then a wrong IV, so that decryption, not the
    // content, is what goes wrong.
    std::string wrongKey = AesCbcUtil::Encrypt(R"({"device_id":"x"})", "K0rr1m0DevKey027", IV);
    std::string wrongIv = AesCbcUtil::Encrypt(R"({"device_id":"x"})", KEY, "4205839017362515");
    std::string damaged = seal(R"({"device_id":"x"})");
    // Changes one character ahead of the last group of four, which leaves any Base64 padding
    // alone. 'A' becomes 'B' and anything else becomes 'A', so the text differs whatever was
    // there.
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
        // The body is compared with the common bad-request answer, so a reply that tells which
        // check failed would break the test.
        EXPECT_EQ(r.body, Api::badRequest().body);
        EXPECT_TRUE(r.setCookie.empty());
    }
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
    // The database is new, so device-a is player 1. "0" is the balance of a player who has not
    // synced yet; "0.00" would mean that a refused sync had written.
    EXPECT_EQ(stored(1), "0");
    EXPECT_FALSE(storage->find(2)) << "no player made by a bad login";
}

TEST_P(ApiTest, SyncNeedsAValidSessionAndAReachableBalance) {
    json data;
    std::string cookie = login("device-a", &data);
    int64_t user = data["user_id"];
    std::string token = cookie.substr(cookie.find('=') + 1);
    // The token is the user id, a dot and the rest. Only the id is swapped here, so the old
    // signature no longer belongs to it.
    std::string forged = "km_session=" + std::to_string(user + 1) + token.substr(token.find('.'));

    // The rows run in order on one player, and each starts from the balance the row before left.
    // After 9.00, for example, a late 6.00 is answered with 200 but leaves 9.00 stored, while 9.50
    // gets 409.
    struct Case {
        const char* name;
        std::string cookie;
        const char* header;
        std::string money;
        int status;
        std::string storedAfter;
    } cases[] = {
        {"no session", "", "Cookie", "3.00", 401, "0"},
        {"forged user", forged, "Cookie", "3.00", 401, "0"},
        {"bad signature", cookie + "0", "Cookie", "3.00", 401, "0"},
        {"first envelope", cookie, "Cookie", "3.00", 200, "3.00"},
        {"through the game's header", cookie, "Set-Cookie", "6.00", 200, "6.00"},
        {"among other cookies", "a=b; " + cookie + "; c=d", "Cookie", "9.00", 200, "9.00"},
        {"the same again", cookie, "Cookie", "9.00", 200, "9.00"},
        {"a late, older one", cookie, "Cookie", "6.00", 200, "9.00"},
        {"not on the chain", cookie, "Cookie", "9.50", 409, "9.00"},
        {"a raise", cookie, "Cookie", "1000.00", 409, "9.00"},
        {"lower, off the chain", cookie, "Cookie", "1.00", 409, "9.00"},
        {"three more envelopes", cookie, "Cookie", "13.50", 200, "13.50"}, // 12.00, then tier 2: 13.50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a session sends no cookie header at all, which differs from sending an
        // empty one.
        ApiResponse r =
            c.cookie.empty()
                ? call("PUT", "/lw/user/info",
                       seal(R"({"coin":"0","coin_today":"0","money":"3.00","money_today":"0","rv_count":2})"))
                : sync(c.cookie, c.money, c.header);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(stored(user), c.storedAfter);
        if (c.status == 200) {
            json env = json::parse(unseal(r.body));
            EXPECT_EQ(env["code"], 200);
            // The reply carries the stored balance and not the one sent: the late 6.00 is answered
            // with 9.00.
            EXPECT_EQ(env["data"]["money"], std::stod(c.storedAfter));
        } else {
            EXPECT_EQ(json::parse(r.body)["code"], c.status);
        }
    }
    // One second past the 3600 the fixture allows; the clock has not moved since the login.
    nowMs += 3601 * 1000;
    EXPECT_EQ(sync(cookie, "15.00").status, 401) << "an expired session";
    json again;
    login("device-a", &again);
    EXPECT_EQ(again["money"], 13.5) << "the login hands back the stored balance";
}

// The query string must not take part in matching the route. An unknown path gives 404, a known
// one with the wrong method 405.
TEST_P(ApiTest, SettingsAndUnknownRoutes) {
    ApiResponse r = call("GET", "/api/block/config?x=1", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"msg":"success","code":200,"data":{"red_dialog_show":"5","close_dialog":"1"}})");
    EXPECT_EQ(call("GET", "/lw/auth3", "").status, 404);
    EXPECT_EQ(call("GET", "/lw/auth2", "").status, 405);
    EXPECT_EQ(call("POST", "/lw/user/info", "").status, 405);
}

// The parameter is the backend name that databaseUrl turns into a connection string.
INSTANTIATE_TEST_SUITE_P(Sqlite, ApiTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, ApiTest, ::testing::Values("Postgres"));

} // namespace
} // namespace km::server::test
