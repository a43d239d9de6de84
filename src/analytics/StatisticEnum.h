#pragma once
#include <cstdint>

namespace km {

// Which analytics backend an event goes to.
enum class StatisticEnum : int32_t {
    NONE = 0, // both: attribution first, then analytics
    ANALYTICS = 1,
    ATTRIBUTION = 2,
};

} // namespace km
