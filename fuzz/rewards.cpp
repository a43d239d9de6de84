// The reward list on any text: a list is read whole or not at all, and the tier it pays for
// a balance lies above that balance.
#include "FuzzSupport.h"

#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "engine/MemoryPrefs.h"
#include "platform/prefs.h"
#include "platform/resources.h"

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryPrefs prefs;
    Prefs::install(&prefs);
    Resources::putMemoryAsset(RewardManager::REWARD_PATH, fuzz::text(data, size));
    RewardManager::ResetForTests();
    for (const char* balance : {"0", "0.3", "99.99", "-1"}) {
        prefs.setString(DataManager::KEY_MONEY, balance);
        RewardInfo tier = RewardManager::getNextReward();
        fuzz::require(tier.reward.isZero() || tier.money > DataManager::getMoney(),
                      "a paying tier lies above the balance");
        fuzz::require(!tier.reward.isNegative(), "no tier takes money away");
    }
    Resources::clearMemoryAssets();
    return 0;
}
