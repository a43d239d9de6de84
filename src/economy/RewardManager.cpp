#include "economy/RewardManager.h"

#include "economy/DataManager.h"
#include "framework/LogUtil.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace km {

namespace {

using nlohmann::json;

bool readWhole(const json& entry, const char* key, int32_t& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int32_t>::max())) return false;
        out = int32_t(v);
        return true;
    }
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = int32_t(v);
    return true;
}

// An amount of yuan; a negative one would take money away, so it counts as malformed.
bool readAmount(const json& entry, const char* key, Money& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_number()) return false;
    std::optional<Money> amount = Money::fromDouble(it->get<double>());
    if (!amount || amount->isNegative()) return false;
    out = *amount;
    return true;
}

std::optional<RewardInfo> readTier(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    RewardInfo info;
    bool ok = readWhole(entry, "id", info.id) && readWhole(entry, "index", info.index) &&
              readAmount(entry, "reward", info.reward) && readAmount(entry, "money", info.money) &&
              readWhole(entry, "time", info.time);
    if (!ok) return std::nullopt;
    return info;
}

} // namespace

std::string RewardManager::readFile() {
    std::optional<std::string> text = Resources::loadText(REWARD_PATH);
    if (!text) return {};
    LogUtil::D(*text);
    return *text;
}

// All or nothing: a list with a bad tier could pay the wrong band, so it pays no envelope.
std::vector<RewardInfo> RewardManager::getAllReward() {
    std::string text = readFile();
    if (text.empty()) {
        Log::error(std::string("reward list ") + REWARD_PATH + " is missing or empty; no envelope will pay");
        return {};
    }
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_array()) {
        Log::error(std::string("reward list ") + REWARD_PATH + " is not a JSON array; no envelope will pay");
        return {};
    }
    std::vector<RewardInfo> list;
    list.reserve(doc.size());
    for (const json& entry : doc) {
        std::optional<RewardInfo> tier = readTier(entry);
        if (!tier) {
            Log::error(std::string("reward list ") + REWARD_PATH + " has a malformed tier at position " +
                       std::to_string(list.size()) + "; no envelope will pay");
            return {};
        }
        list.push_back(*tier);
    }
    LogUtil::D(std::to_string(list.size()));
    return list;
}

RewardInfo RewardManager::getNextReward() {
    if (!mCurrentList) mCurrentList = getAllReward();
    Money balance = DataManager::getMoney();
    for (const RewardInfo& tier : *mCurrentList)
        if (tier.money > balance) return tier;
    return RewardInfo{};
}

} // namespace km
