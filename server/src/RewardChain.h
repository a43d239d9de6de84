#pragma once
// Which balances a player can honestly reach: the game credits envelopes one by one, each
// paying the first tier (in list order) whose threshold lies above the balance.
#include "platform/money.h"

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

    explicit RewardChain(std::vector<Tier> tiers) : mTiers(std::move(tiers)) {}
    // The reward list file the game ships (a JSON array of {"reward","money",...}).
    // Throws std::runtime_error on a missing or malformed list.
    static RewardChain load(const std::string& path);

    Verdict judge(const Money& stored, const Money& proposed) const;

private:
    // Whether crediting from `from` meets `to` exactly (compared at two decimals).
    bool reaches(Money from, const Money& to) const;
    std::vector<Tier> mTiers;
};

} // namespace km::server
