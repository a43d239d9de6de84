#pragma once
// Reading server records from JSON: members are matched by exact name, members the record
// lacks are ignored, a missing or null member keeps the field's default, and a member of
// the wrong type makes the whole read fail (std::runtime_error).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace km::JsonRead {

void field(const nlohmann::json& j, const char* key, std::string& out);
void field(const nlohmann::json& j, const char* key, int32_t& out);
void field(const nlohmann::json& j, const char* key, int64_t& out);
void field(const nlohmann::json& j, const char* key, double& out);
void field(const nlohmann::json& j, const char* key, bool& out);
void field(const nlohmann::json& j, const char* key, std::vector<std::string>& out);

// Throws unless j is an object.
void requireObject(const nlohmann::json& j);

} // namespace km::JsonRead
