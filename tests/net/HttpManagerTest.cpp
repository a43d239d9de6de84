/*
 * Drives login, the balance sync and the settings fetch against a fake transport. A call on
 * HttpManager or DataManager leaves its request in http.sent, the test answers it by index, and
 * frames(2) lets the answer take effect before the stored prefs are read. Login and sync bodies
 * travel sealed by AesCbcUtil inside a msg/code/data envelope, while settings travel as plain
 * JSON. The order matters throughout: prefs are seeded before the call, and an index into
 * http.sent counts from its last clear().
 */
#include "economy/DataManager.h"
#include "net/AesCbcUtil.h"
#include "net/HttpDataManager.h"
#include "net/NetFixture.h"
#include "net/ServerRecords.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

class HttpManagerTest : public NetTest {
protected:
    // Splices data in as raw JSON, so the caller passes a complete JSON value: "{}" seals
    // {"msg":"ok","code":200,"data":{}}. A plain word without JSON quotes would make the whole
    // envelope unreadable.
    std::string sealedEnvelope(const std::string& data) {
        return AesCbcUtil::Encrypt(R"({"msg":"ok","code":200,"data":)" + data + "}");
    }
    int moneyPosts = 0;
};

// Compared as a whole with what was sent, so an additional header, such as a Cookie, fails the
// test as surely as a missing one.
const HttpHeaders kHeaders = {{"lang", "cn"},
                              {"iv", "4205839017362514"},
                              {"Pkg-Name", "com.korrimo.merge.number.game"},
                              {"Content-Type", "application/json;charset=utf-8"}};

TEST_F(HttpManagerTest, LoginSendsTheSealedRecordAndTakesTheServersBalance) {
    prefs.setString("key_money", "3.3");
    // Counts the posts of MONEY_CHANGE, so that the test can tell one announcement of the new
    // balance from none or several.
    EventBus::Instance().RegisterEvent(EventName::MONEY_CHANGE,
                                       EventCallBack<>(this, 1, [this] { ++moneyPosts; }));
    HttpManager::Instance().login();
    ASSERT_EQ(http.sent.size(), 1u);
    const HttpRequest& r = http.sent[0].request;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://127.0.0.1:9/lw/auth2");
    EXPECT_EQ(r.headers, kHeaders);
    // The body is compared as text after deciphering, so the order of the members and the empty
    // ones count too. The device id fills both openid and device_id.
    EXPECT_EQ(
        AesCbcUtil::Decipher(*r.body),
        R"({"platform":0,"openid":"dev-1234","device_id":"dev-1234","token":"","pl_name":"","pl_avatar_url":"",)"
        R"("adid":"","country":"CN","token_for_business":"","master_pk_name":"","is_new":false})");

    // The answer differs from the stored 3.3 on purpose, and its cookie carries an attribute: of
    // "km_session=t; Path=/" only "km_session=t" is expected in the store.
    http.answer(0, 200, sealedEnvelope(R"({"money":12.5,"user_id":77,"device_id":"dev-1234","extra":["a"]})"),
                {{"Set-Cookie", "km_session=t; Path=/"}});
    frames(2);
    // The number 12.5 from the server is stored as text with two decimals, while the user record
    // checked below keeps it as the number 12.5.
    EXPECT_EQ(prefs.getString("key_money"), "12.50");
    EXPECT_EQ(moneyPosts, 1);
    EXPECT_EQ(prefs.getString(HttpClient::KEY_COOKIE), "km_session=t");
    LoginResponse stored = HttpDataManager::getUser();
    EXPECT_EQ(stored.user_id, 77);
    EXPECT_EQ(stored.extra, std::vector<std::string>{"a"});
    // The whole record, every member in order.
    std::string text = prefs.getString(HttpDataManager::KEY_USER);
    // rfind with position 0 can only match at the very start, which makes this a "starts with"
    // check. Together with the search for the closing members it pins both ends of the stored
    // record.
    EXPECT_EQ(text.rfind(R"({"package_name":"","create_version":0,"pk_id":0,"money":12.5,)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("is_bind_wechat":0,"wd_mode":0})"), std::string::npos) << text;
    std::vector<RecordingAnalytics::Call> sets;
    // Other analytics calls may be recorded as well, so only the user_set ones are gathered before
    // counting.
    for (const auto& c : analytics.calls())
        if (c.op == "user_set") sets.push_back(c);
    ASSERT_EQ(sets.size(), 1u);
    // account_id is the user_id of the answer, 77, so the properties can only be set once the
    // login has been answered.
    EXPECT_EQ(*sets[0].properties, (AnalyticsProperties{{"account_id", 77},
                                                        {"distinct_id", std::string("d15t1nct")},
                                                        {"device_id", std::string("dev-1234")}}));
}

TEST_F(HttpManagerTest, AFailedLoginChangesNothing) {
    prefs.setString("key_money", "3.3");
    // One answer for each stage at which a login can fail: no connection, an HTTP error, a body
    // that cannot be deciphered, an envelope whose own code is 500, and a success whose data is
    // null. The refused one carries a balance of 99 to show that data is ignored unless the code
    // is good.
    const std::pair<int, std::string> answers[] = {
        {0, ""},
        {404, ""},
        {200, "not base64"},
        {200, AesCbcUtil::Encrypt(R"({"msg":"no","code":500,"data":{"money":99}})")},
        {200, AesCbcUtil::Encrypt(R"({"msg":"ok","code":200,"data":null})")},
    };
    for (const auto& [status, body] : answers) {
        // Cleared in each round so that the request of this login is again at index 0.
        http.sent.clear();
        HttpManager::Instance().login();
        http.answer(0, status, body);
        frames(2);
        EXPECT_EQ(prefs.getString("key_money"), "3.3") << status << " " << body;
        EXPECT_FALSE(HttpDataManager::hasUser());
        // With no user stored, getUser() still returns a record, and its money is 0.01. Callers
        // tell a real user from this default with hasUser().
        EXPECT_EQ(HttpDataManager::getUser().money, 0.01);
    }
    EXPECT_TRUE(analytics.calls().empty()) << "no user properties without a login";
}

// The user record and the balance are taken separately: these answers do store a user, yet without
// a number in money the balance keeps its old text "3.3", not even rewritten as "3.30".
TEST_F(HttpManagerTest, ALoginAnswerWithoutANumericBalanceLeavesTheStoredOne) {
    const std::string answers[] = {
        sealedEnvelope("{}"), sealedEnvelope(R"({"user_id":5})"),
        sealedEnvelope(R"({"user_id":5,"money":null})"),
        AesCbcUtil::Encrypt(R"({"user_id":5})"), // a bare record
    };
    for (const std::string& body : answers) {
        prefs.setString("key_money", "3.3");
        // Without this, the record stored by the previous round would satisfy hasUser() and hide
        // an answer that stored nothing.
        prefs.deleteKey(HttpDataManager::KEY_USER);
        http.sent.clear();
        HttpManager::Instance().login();
        http.answer(0, 200, body);
        frames(2);
        EXPECT_TRUE(HttpDataManager::hasUser()) << AesCbcUtil::Decipher(body);
        EXPECT_EQ(prefs.getString("key_money"), "3.3") << AesCbcUtil::Decipher(body);
    }
    // A balance of zero is a balance.
    http.sent.clear();
    HttpManager::Instance().login();
    http.answer(0, 200, sealedEnvelope(R"({"money":0})"));
    frames(2);
    EXPECT_EQ(prefs.getString("key_money"), "0.00");
}

// A credit during a login sends nothing at first, since the login may still replace the balance.
// If the login fails in any of these ways the held sync must go out, or the server would not hear
// of the credit.
TEST_F(HttpManagerTest, ASyncHeldBackForALoginGoesOutWhenThatLoginFails) {
    const std::pair<int, std::string> answers[] = {
        {0, ""},
        {404, ""},
        {200, "not base64"},
        {200, AesCbcUtil::Encrypt(R"({"msg":"no","code":500,"data":{"money":99}})")},
    };
    for (const auto& [status, body] : answers) {
        prefs.setString("key_money", "1.2");
        http.sent.clear();
        HttpManager::Instance().login();
        DataManager::addMoney(Money::parse("0.3").value());
        ASSERT_EQ(http.sent.size(), 1u) << "held while the login is in flight";
        http.answer(0, status, body);
        frames(2);
        ASSERT_EQ(http.sent.size(), 2u) << status << " " << body;
        EXPECT_EQ(http.sent[1].request.method, "PUT");
        // 1.2 in the store plus the credit of 0.3 is sent as "1.50", so the held request carries
        // the balance after the credit.
        EXPECT_NE(AesCbcUtil::Decipher(*http.sent[1].request.body).find(R"("money":"1.50")"),
                  std::string::npos);
        // Answering the sync and running more frames gives a second copy the chance to appear; the
        // count has to stay at the login and one PUT.
        http.answer(1, 200, sealedEnvelope("{}"));
        frames(2);
        EXPECT_EQ(http.sent.size(), 2u) << "once";
    }
}

TEST_F(HttpManagerTest, ACreditSendsTheWholeBalanceOnce) {
    prefs.setString("key_money", "1.2");
    prefs.setInt("key_rv_count", 4);
    prefs.setInt("key_inter_count", 3);
    DataManager::addMoney(Money::parse("0.3").value());
    ASSERT_EQ(http.sent.size(), 1u);
    const HttpRequest& r = http.sent[0].request;
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.url, "http://127.0.0.1:9/lw/user/info");
    EXPECT_EQ(r.headers, kHeaders);
    // rv_count is the sum of both stored counters, 4 + 3 = 7. The balance goes out with two
    // decimals although the store keeps it as "1.5"; had the answer been taken as a login's is,
    // the store would read "1.50".
    EXPECT_EQ(AesCbcUtil::Decipher(*r.body),
              R"({"coin":"0","coin_today":"0","money":"1.50","money_today":"0","rv_count":7})");
    http.answer(0, 200, sealedEnvelope(R"({"money":1.5})"));
    frames(2);
    EXPECT_EQ(prefs.getString("key_money"), "1.5"); // the answer is not used
}

TEST_F(HttpManagerTest, SettingsComePlainAndOnlyASuccessReplacesThem) {
    // Read before anything was fetched, so these are the values the game runs on until the first
    // successful answer.
    ConfigInfo fresh = HttpDataManager::GetConfigInfo();
    EXPECT_EQ(fresh.red_dialog_show, "5");
    EXPECT_EQ(fresh.close_dialog, "1");
    HttpManager::Instance().getConfig();
    ASSERT_EQ(http.sent.size(), 1u);
    EXPECT_EQ(http.sent[0].request.url, "http://127.0.0.1:9/api/block/config");
    EXPECT_TRUE(http.sent[0].request.headers.empty());
    http.answer(0, 200, R"({"msg":"ok","code":200,"data":{"red_dialog_show":"8","close_dialog":"3"}})");
    frames(2);
    // Only the data object is stored, as JSON text and without its envelope.
    EXPECT_EQ(prefs.getString("key_config"), R"({"red_dialog_show":"8","close_dialog":"3"})");

    // A refusal with readable data and a body that is no JSON both leave the "8" of the earlier
    // success in place.
    for (const char* body : {R"({"msg":"no","code":500,"data":{"red_dialog_show":"1"}})", "garbage"}) {
        http.sent.clear();
        HttpManager::Instance().getConfig();
        http.answer(0, 200, body);
        frames(2);
        EXPECT_EQ(HttpDataManager::GetConfigInfo().red_dialog_show, "8") << body;
    }
}

// With the engine gone, none of the three calls reaches the transport, but the credit itself does
// not depend on it: the empty store still goes to 0.3.
TEST_F(HttpManagerTest, NothingIsSentWithoutAnEngineOrACipher) {
    engine.reset();
    DataManager::addMoney(Money::parse("0.3").value());
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
    EXPECT_TRUE(http.sent.empty());
    EXPECT_EQ(prefs.getString("key_money"), "0.3");
}

} // namespace
} // namespace km::test
