// Session tokens: their expiry second, their claims, the cookie they travel in, log tags.
#include "Session.h"

#include <gtest/gtest.h>

namespace km::server::test {
namespace {

TEST(SessionTest, ATokenHoldsUntilTheSecondBeforeItsExpiry) {
    Session s(std::string(40, 'k'), 3600);
    const int64_t issued = 1'800'000'000;
    std::string token = s.issue(7, 1'800'000'000'123, issued);
    struct Case {
        int64_t now;
        bool accepted;
    } cases[] = {{issued, true}, {issued + 3599, true}, {issued + 3600, false}, {issued + 3601, false}};
    for (const Case& c : cases) {
        std::optional<Session::Claims> claims = s.verify(token, c.now);
        EXPECT_EQ(claims.has_value(), c.accepted) << c.now - issued;
        if (claims) {
            EXPECT_EQ(claims->userId, 7);
            EXPECT_EQ(claims->loginMs, 1'800'000'000'123);
        }
    }
}

TEST(SessionTest, EveryPartOfATokenIsSigned) {
    Session s(std::string(40, 'k'), 3600);
    std::string token = s.issue(7, 5000, 100);
    ASSERT_TRUE(s.verify(token, 100));
    size_t a = token.find('.'), b = token.find('.', a + 1), c = token.find('.', b + 1);
    const std::string forged[] = {
        "8" + token.substr(a),                                  // another user
        token.substr(0, a + 1) + "5001" + token.substr(b),      // another login
        token.substr(0, b + 1) + "999999999" + token.substr(c), // a later expiry
        token.substr(0, c),                                     // no MAC
        token.substr(0, a) + token.substr(b),                   // a part left out
        token + "0",
    };
    for (const std::string& t : forged)
        EXPECT_FALSE(s.verify(t, 100)) << t;
    EXPECT_FALSE(Session(std::string(40, 'j'), 3600).verify(token, 100)) << "another secret";
}

TEST(SessionTest, TheCookieIsFoundByItsWholeName) {
    struct Case {
        const char* header;
        std::optional<std::string_view> token;
    } cases[] = {
        {"km_session=abc", "abc"},           {"km_session_old=x; km_session=real", "real"},
        {"km_sessionx=1;km_session=2", "2"}, {"a=b;  km_session=v  ; c=d", "v"},
        {"xkm_session=a", std::nullopt},     {"km_session_old=x", std::nullopt},
        {"km_session", std::nullopt},        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Session::fromCookieHeader(c.header), c.token) << c.header;
}

TEST(SessionTest, ALogTagTellsDevicesApartWithoutNamingThem) {
    Session s(std::string(40, 'k'), 3600);
    std::string tag = s.logTag("device-1234567890");
    EXPECT_EQ(tag.size(), 12u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(tag, s.logTag("device-1234567890"));
    EXPECT_NE(tag, s.logTag("device-1234567891"));
    EXPECT_NE(tag, Session(std::string(40, 'j'), 3600).logTag("device-1234567890")) << "keyed";
}

} // namespace
} // namespace km::server::test
