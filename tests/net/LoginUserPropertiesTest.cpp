// The analytics user properties a successful login sets.
#include "analytics/RecordingAnalytics.h"
#include "net/AesCbcUtil.h"
#include "net/NetFixture.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

class LoginUserPropertiesTest : public NetTest {
protected:
    LoginUserPropertiesTest() {
        // Starts from the settings NetTest has already installed and changes one member. A blank
        // Settings would drop the base URLs and the cipher values that the login and Encrypt need.
        Settings s = Settings::get();
        s.analyticsAppId = "0123456789abcdef0123456789abcdef";
        Settings::install(s);
    }
    std::vector<RecordingAnalytics::Call> userSets() {
        std::vector<RecordingAnalytics::Call> out;
        // Other recorded operations are skipped, so the tests count user_set calls alone.
        for (const auto& c : analytics.calls())
            if (c.op == "user_set") out.push_back(c);
        return out;
    }
    RecordingAnalytics analytics;
};

TEST_F(LoginUserPropertiesTest, ASuccessfulLoginSetsTheAccountTheDistinctIdAndTheDevice) {
    HttpManager::Instance().login();
    ASSERT_EQ(http.sent.size(), 1u);
    // The data has no device_id, so the dev-1234 expected below must come from the installed
    // device id and not from the answer.
    http.answer(0, 200, AesCbcUtil::Encrypt(R"({"msg":"ok","code":200,"data":{"money":1.5,"user_id":77}})"));
    frames(2);
    std::vector<RecordingAnalytics::Call> sets = userSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].appId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(*sets[0].properties, (AnalyticsProperties{{"account_id", 77},
                                                        {"distinct_id", std::string("d15t1nct")},
                                                        {"device_id", std::string("dev-1234")}}));
}

TEST_F(LoginUserPropertiesTest, AFailedLoginSetsNothing) {
    // Status 0 stands for no response at all. The list is cleared each round, which keeps the
    // answer at index 0.
    for (int status : {0, 404, 500}) {
        http.sent.clear();
        HttpManager::Instance().login();
        ASSERT_EQ(http.sent.size(), 1u);
        http.answer(0, status, "");
        frames(2);
    }
    EXPECT_TRUE(userSets().empty());
}

} // namespace
} // namespace km::test
