#pragma once
// The installation's device id: 32 random hex digits made on the first run and kept in the
// data folder, so it stays the same across runs and differs between installations.
#include <string>

namespace km {

// Reads `device-id` in `dataDir`, or makes and stores a new one when it is missing or not a
// valid id. Returns empty only when no id can be stored (the folder is not writable).
std::string loadOrCreateDeviceId(const std::string& dataDir);

} // namespace km
