/*
 * Replays the game's envelope credits to tell whether one balance can lead to another. The JSON
 * list becomes tiers, the constructor walks them from zero to find the top, and the later walks
 * repeat the same move: find the tier for the balance, add its reward, look again. List order
 * matters throughout, since the first matching tier is the one paid.
 */
#include "RewardChain.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace km::server {

namespace {
// The walk's bound only guards against a list of absurdly small rewards.
constexpr int64_t kMaxSteps = 100000;

// A missing key gives a default Money instead of an error; a value that is present must be a
// number that converts and is not negative.
Money amount(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return Money();
    if (!it->is_number()) throw std::runtime_error(std::string("reward list: ") + key + " is not a number");
    std::optional<Money> m = Money::fromDouble(it->get<double>());
    if (!m || m->isNegative()) throw std::runtime_error(std::string("reward list: bad ") + key);
    return *m;
}
// Callers keep amounts short (the API refuses texts longer than the top), but a stored
// balance is read back from the database too: one that does not fit reads as nothing.
std::optional<Money> atTwoDecimals(const Money& m) {
    return Money::parse(m.toF2());
}
} // namespace

RewardChain::RewardChain(std::vector<Tier> tiers) : mTiers(std::move(tiers)) {
    Money top;
    for (int64_t i = 0; i < kMaxSteps; ++i) {
        const Tier* t = tierFor(top);
        if (!t || t->reward.isZero()) break;
        top += t->reward;
    }
    mTop = top.toF2();
}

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

// The threshold is strict: a balance equal to it moves on to a later tier. Null means that no tier
// pays any more.
const Tier* RewardChain::tierFor(const Money& balance) const {
    for (const Tier& t : mTiers)
        if (t.threshold > balance) return &t;
    return nullptr;
}

std::optional<int64_t> RewardChain::steps(Money from, const Money& to) const {
    // Every credit adds a positive reward, so the walk ends once past `to`.
    for (int64_t n = 1; n <= kMaxSteps; ++n) {
        const Tier* tier = tierFor(from);
        if (!tier || tier->reward.isZero()) return std::nullopt;
        from += tier->reward;
        // With tiers paying 0.30 below 0.50, then 0.10 below 1.00, zero goes to 0.30, 0.60, 0.70:
        // 0.60 is met at n = 2, while 0.50 is overshot and gives nothing. `from` itself is not cut
        // to two decimals, so a finer part carries into the next step.
        std::optional<Money> shown = atTwoDecimals(from);
        if (!shown || *shown > to) return std::nullopt;
        if (*shown == to) return n;
    }
    return std::nullopt;
}

RewardChain::Walk RewardChain::walk(const Money& stored, const Money& proposed) const {
    std::optional<Money> s = atTwoDecimals(stored);
    std::optional<Money> p = atTwoDecimals(proposed);
    if (!s || !p) return {};
    if (*p == *s) return {Verdict::Same, 0};
    if (*p > *s) {
        // The walk starts at the lower balance as given and aims at the higher one's two-decimal
        // form; further down the roles swap.
        std::optional<int64_t> n = steps(stored, *p);
        return n ? Walk{Verdict::Reached, *n} : Walk{};
    }
    std::optional<int64_t> n = steps(proposed, *s);
    return n ? Walk{Verdict::Late, *n} : Walk{};
}

Money RewardChain::advance(Money from, int64_t count) const {
    for (int64_t i = 0; i < count && i < kMaxSteps; ++i) {
        const Tier* tier = tierFor(from);
        if (!tier || tier->reward.isZero()) break;
        from += tier->reward;
    }
    return atTwoDecimals(from).value_or(from);
}

} // namespace km::server
