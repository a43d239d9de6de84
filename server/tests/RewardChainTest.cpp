#include "RewardChain.h"

#include <gtest/gtest.h>

namespace km::server {
namespace {

Money m(const char* t) {
    return Money::parse(t).value();
}

TEST(RewardChainTest, JudgesBalancesByTheEnvelopesBetweenThem) {
    // Tiers: below 1 pays 0.30, below 5 pays 0.20, then nothing.
    RewardChain chain({{m("0.3"), m("1")}, {m("0.2"), m("5")}});
    using V = RewardChain::Verdict;
    struct Case {
        const char* stored;
        const char* proposed;
        V want;
    } cases[] = {
        {"0", "0", V::Same},          {"0", "0.30", V::Reached},
        {"0", "0.90", V::Reached},                                  // three envelopes of the first tier
        {"0", "1.20", V::Reached},                                  // 0.90 is still below 1, so a fourth 0.30
        {"0.90", "1.40", V::Reached}, {"0.90", "1.10", V::Refused}, // 0.90 pays 0.30, not 0.20
        {"0", "0.31", V::Refused},    {"0", "100", V::Refused},
        {"1.20", "0.60", V::Late}, // a request that left before the later ones
        {"1.20", "0.50", V::Refused}, {"0.60", "0", V::Late},
        {"5.00", "5.20", V::Refused}, // past the last threshold nothing pays
        {"0.35", "0.65", V::Reached}, // a balance off the chain from zero still walks by the rule
    };
    for (const Case& c : cases)
        EXPECT_EQ(chain.judge(m(c.stored), m(c.proposed)), c.want) << c.stored << " -> " << c.proposed;
}

TEST(RewardChainTest, CountsTheStepsAndAdvancesUntilTheListStopsPaying) {
    RewardChain chain({{m("0.3"), m("1")}, {m("0.2"), m("5")}});
    struct Case {
        const char* stored;
        const char* proposed;
        int64_t steps;
    } cases[] = {{"0", "0.30", 1}, {"0", "1.20", 4}, {"1.20", "0.60", 2}, {"0.90", "1.40", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(chain.walk(m(c.stored), m(c.proposed)).steps, c.steps) << c.stored << " -> " << c.proposed;
    EXPECT_EQ(chain.advance(m("0"), 4).toF2(), "1.20");
    EXPECT_EQ(chain.advance(m("4.90"), 3).toF2(), "5.10") << "the list stops paying past 5";
    EXPECT_EQ(chain.top(), "5.00"); // 1.20, then 0.20 a step until 5
    // A stored balance too long to show at two decimals is no balance of the chain, not a crash.
    Money huge = m(std::string(398, '9').c_str());
    EXPECT_EQ(chain.judge(huge, m("1")), RewardChain::Verdict::Refused);
    EXPECT_EQ(chain.judge(m("0"), huge), RewardChain::Verdict::Refused);
}

TEST(RewardChainTest, TheShippedListLoadsAndAZeroRewardEndsTheChain) {
    RewardChain shipped = RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json");
    EXPECT_EQ(shipped.judge(m("0"), m("3")), RewardChain::Verdict::Reached);
    EXPECT_EQ(shipped.judge(m("0"), m("2.99")), RewardChain::Verdict::Refused);
    EXPECT_EQ(shipped.walk(m("0"), m(shipped.top().c_str())).steps, 1184) << shipped.top();
    RewardChain stuck({{m("0"), m("10")}});
    EXPECT_EQ(stuck.judge(m("0"), m("1")), RewardChain::Verdict::Refused);
    EXPECT_THROW(RewardChain::load("/nonexistent/number.json"), std::runtime_error);
}

} // namespace
} // namespace km::server
