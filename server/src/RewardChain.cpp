/*
 * Turns a JSON list of reward tiers into a judge of balance changes. The loader fills an ordered
 * list of tiers, and the judge replays credits from the lower of two balances to see whether they
 * land on the higher one. Balances are compared at two decimals, while the replay itself carries
 * the full amounts.
 */
#include "RewardChain.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace km::server {

namespace {
// A missing key counts as zero money, while a non-number or a negative amount rejects the whole
// list.
Money amount(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return Money();
    if (!it->is_number()) throw std::runtime_error(std::string("reward list: ") + key + " is not a number");
    std::optional<Money> m = Money::fromDouble(it->get<double>());
    if (!m || m->isNegative()) throw std::runtime_error(std::string("reward list: bad ") + key);
    return *m;
}
Money atTwoDecimals(const Money& m) {
    return *Money::parse(m.toF2());
}
} // namespace

RewardChain RewardChain::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the reward list " + path);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_array()) throw std::runtime_error("the reward list " + path + " is not a JSON array");
    std::vector<Tier> tiers;
    for (const auto& entry : doc) {
        if (!entry.is_object()) throw std::runtime_error("the reward list holds a non-object");
        tiers.push_back({amount(entry, "reward"), amount(entry, "money")});
    }
    return RewardChain(std::move(tiers));
}

bool RewardChain::reaches(Money from, const Money& to) const {
    // Every credit adds a positive reward, so the walk ends once past `to`; the bound only
    // guards against a list of absurdly small rewards.
    for (int steps = 0; steps < 100000; ++steps) {
        const Tier* tier = nullptr;
        for (const Tier& t : mTiers)
            if (t.threshold > from) {
                tier = &t;
                break;
            }
        if (!tier || tier->reward.isZero()) return false;
        from += tier->reward;
        // Only the copy is cut to two decimals; `from` keeps its full value, so rounding does not
        // build up over the steps.
        Money shown = atTwoDecimals(from);
        if (shown == to) return true;
        if (shown > to) return false;
    }
    return false;
}

RewardChain::Verdict RewardChain::judge(const Money& stored, const Money& proposed) const {
    Money s = atTwoDecimals(stored);
    Money p = atTwoDecimals(proposed);
    if (p == s) return Verdict::Same;
    if (p > s) return reaches(stored, p) ? Verdict::Reached : Verdict::Refused;
    // The proposal is the lower one here, so the walk runs the other way, from it up to the stored
    // balance.
    return reaches(proposed, s) ? Verdict::Late : Verdict::Refused;
}

} // namespace km::server
