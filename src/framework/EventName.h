#pragma once
#include <cstdint>

namespace km {

// The numbers are stable: HAMMER_CHANGE and HAND_CHANGE double as item identifiers in stored data.
enum class EventName : std::int32_t {
    BLOCK_READY = 0,
    BLOCK_RESERVE = 1,
    COIN_CHANGE = 2,
    HAMMER_CHANGE = 3,
    HAND_CHANGE = 4,
    MONEY_CHANGE = 5,
    CURRENT_SCORE_CHANGE = 6,
    HIGH_SCORE_CHANGE = 7,
};

} // namespace km
