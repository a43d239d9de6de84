#pragma once
// A desktop has no device identifier to give, so the player's data folder keeps one: 32
// random hex digits made on the first start and read back on every later one.
#include <string>

namespace km {

// Throws std::runtime_error when the folder cannot hold the file.
std::string loadOrCreateDeviceId(const std::string& dataDir);

} // namespace km
