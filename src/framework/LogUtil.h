#pragma once
// Tagged debug output behind the debug-log switch. Safe from any thread.
#include <string_view>

namespace km::LogUtil {

inline constexpr std::string_view TAG = "log>>>>>>";

void D(std::string_view message);
void D(std::string_view tag, std::string_view message);
void E(std::string_view message);

} // namespace km::LogUtil
