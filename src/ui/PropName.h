#pragma once
#include <cstdint>

namespace km {

// The item mode of the game screen; blocks read it when clicked.
enum class PropName : std::int32_t { None = 0, Prop_Hammer = 1, Prop_Hand = 2 };

} // namespace km
