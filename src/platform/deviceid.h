#pragma once
// The device's stable unique identifier, as the platform gives it; the app installs it at
// start-up. Empty until then.
#include <string>

namespace km::DeviceId {
void install(std::string id);
const std::string& get();
} // namespace km::DeviceId
