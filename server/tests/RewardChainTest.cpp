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

TEST(RewardChainTest, TheShippedListLoadsAndAZeroRewardEndsTheChain) {
    RewardChain shipped = RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json");
    EXPECT_EQ(shipped.judge(m("0"), m("3")), RewardChain::Verdict::Reached);
    EXPECT_EQ(shipped.judge(m("0"), m("2.99")), RewardChain::Verdict::Refused);
    RewardChain stuck({{m("0"), m("10")}});
    EXPECT_EQ(stuck.judge(m("0"), m("1")), RewardChain::Verdict::Refused);
    EXPECT_THROW(RewardChain::load("/nonexistent/number.json"), std::runtime_error);
}

} // namespace
} // namespace km::server
