#pragma once
// Which balances a player can honestly reach: the game credits envelopes one by one, each
// paying the first tier (in list order) whose threshold lies above the balance.
#include "platform/money.h"

#include <optional>
#include <string>
#include <vector>

namespace km::server {

struct Tier {
    Money reward;
    Money threshold;
};

class RewardChain {
public:
    enum class Verdict {
        Same,    // the stored balance again
        Reached, // reachable from the stored balance
        Late,    // an older balance on the way to the stored one
        Refused, // neither
    };
    struct Walk {
        Verdict verdict = Verdict::Refused;
        int64_t steps = 0; // envelopes between the two balances, for Reached and Late
    };

    explicit RewardChain(std::vector<Tier> tiers);
    // The reward list file the game ships (a JSON array of {"reward","money",...}).
    // Throws std::runtime_error on a missing or malformed list.
    static RewardChain load(const std::string& path);

    Verdict judge(const Money& stored, const Money& proposed) const { return walk(stored, proposed).verdict; }
    Walk walk(const Money& stored, const Money& proposed) const;
    // The balance after `steps` envelopes from `from`, at two decimals; it stops where the list stops paying.
    Money advance(Money from, int64_t steps) const;
    // The largest balance crediting from zero can reach, as two-decimal text: no honest balance is longer.
    const std::string& top() const { return mTop; }

private:
    // Envelopes from `from` until crediting meets `to` exactly (compared at two decimals), if it does.
    std::optional<int64_t> steps(Money from, const Money& to) const;
    const Tier* tierFor(const Money& balance) const;
    std::vector<Tier> mTiers;
    std::string mTop;
};

} // namespace km::server
