#include "framework/LogUtil.h"

#include "framework/GameConfig.h"
#include "platform/log.h"

#include <string>

namespace km::LogUtil {

namespace {
// Each thread's line, kept between lines: the game logs on every merge while the switch is on.
std::string& prefixed(std::string_view message) {
    thread_local std::string line;
    line.clear();
    line.append(TAG).append(":").append(message);
    return line;
}
} // namespace

void D(std::string_view message) {
    if (GameConfig::logDebugEnabled()) Log::info(prefixed(message));
}

void D(std::string_view tag, std::string_view message) {
    if (!GameConfig::logDebugEnabled()) return;
    std::string& line = prefixed(tag);
    line.append(">>>>").append(message);
    Log::info(line);
}

void E(std::string_view message) {
    if (GameConfig::logDebugEnabled()) Log::error(prefixed(message));
}

} // namespace km::LogUtil
