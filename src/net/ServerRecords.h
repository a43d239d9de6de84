#pragma once
// The records the game and its server exchange. Written as compact JSON with one member
// per field in declaration order (texts without value as ""); read as JsonRead describes.
#include "net/HttpDataManager.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace km {

struct LoginRequest {
    int32_t platform = 0;
    std::string openid;
    std::string device_id;
    std::string token;
    std::string pl_name;
    std::string pl_avatar_url;
    std::string adid;
    std::string country;
    std::string token_for_business;
    std::string master_pk_name;
    bool is_new = false;
};

struct LoginResponse {
    std::string package_name;
    int32_t create_version = 0;
    int32_t pk_id = 0;
    double money = 0; // yuan
    int64_t create_time = 0;
    int32_t be_invited = 0;
    double share_monty_total = 0;
    int32_t user_id = 0;
    std::vector<std::string> extra;
    std::string invite_code;
    int32_t m2s = 0;
    double money_today = 0;
    int32_t update_version = 0;
    int64_t login_time = 0;
    int32_t status = 0;
    int32_t rv_count = 0;
    std::string adid;
    int32_t coin_today = 0;
    int32_t cash_shared = 0;
    double ratio = 0;
    int32_t coin = 0;
    std::string device_id;
    std::string name;
    std::string country;
    int32_t share_wd_total = 0;
    int32_t share_invite_num = 0;
    std::string avatar_url;
    std::string token_for_business;
    std::string be_invited_code;
    int32_t is_bind_wechat = 0;
    int32_t wd_mode = 0;
    // Not a member: whether the answer read carried a numeric `money` (a record built in code
    // says so itself).
    bool moneyGiven = true;
};

struct SynRequest {
    std::string coin;
    std::string coin_today;
    std::string money; // two decimals
    std::string money_today;
    int32_t rv_count = 0;
};

struct SynResponse {
    std::string package_name;
    std::vector<std::string> extra;
    double money = 0;
    double money_today = 0;
    int32_t coin_today = 0;
    int32_t coin = 0;
};

nlohmann::ordered_json toJson(const LoginRequest& r);
nlohmann::ordered_json toJson(const LoginResponse& r);
nlohmann::ordered_json toJson(const SynRequest& r);
nlohmann::ordered_json toJson(const SynResponse& r);
nlohmann::ordered_json toJson(const ConfigInfo& r);

// Throw std::exception when j is not an object or a member has the wrong type.
void readJson(const nlohmann::json& j, LoginRequest& r);
void readJson(const nlohmann::json& j, LoginResponse& r);
void readJson(const nlohmann::json& j, SynRequest& r);
void readJson(const nlohmann::json& j, SynResponse& r);
void readJson(const nlohmann::json& j, ConfigInfo& r);

// readJson of the text's tree without building it: false where parsing the text and
// reading the tree would fail (not JSON, not an object, a member of the wrong type).
bool readJsonText(std::string_view text, LoginRequest& r);

// Compact text; invalid UTF-8 in a text is replaced rather than thrown on.
std::string compactText(const nlohmann::ordered_json& j);

// compactText of {"msg": msg, "code": code, "data": toJson(data)}, written without the tree.
std::string envelopeText(int code, const std::string& msg, const LoginResponse& data);
std::string envelopeText(int code, const std::string& msg, const SynResponse& data);

} // namespace km
