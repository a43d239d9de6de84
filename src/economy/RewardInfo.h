#pragma once
#include "platform/money.h"

#include <cstdint>

namespace km {

// One tier of the reward list: an envelope pays `reward` while the balance is below `money`.
struct RewardInfo {
    int32_t id = 0;    // carried, unused
    int32_t index = 0; // carried, unused
    Money reward;      // yuan
    Money money;       // yuan
    int32_t time = 0;  // carried, unused
};

} // namespace km
