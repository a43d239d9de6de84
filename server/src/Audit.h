#pragma once
// Recomputes every account from its ledger rows, the reward chain and the ad views, and says
// where the stored figures disagree: a row that does not follow from the one before, steps
// the chain does not give, views that are not verified, another player's or used twice, more
// unbacked steps than the allowance, a stored balance that is not the last row's.
#include "RewardChain.h"
#include "Storage.h"

#include <string>
#include <vector>

namespace km::server {

struct AuditResult {
    int64_t accounts = 0;
    int64_t rows = 0;
    std::vector<std::string> mismatches; // one line each, naming the account and the row
};

AuditResult audit(Storage& storage, const RewardChain& chain, int64_t allowanceSteps);

} // namespace km::server
