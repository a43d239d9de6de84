#include "economy/RewardManager.h"

#include "economy/DataManager.h"
#include "engine/JsonParse.h"
#include "framework/LogUtil.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace km {

namespace {

using nlohmann::json;

// A missing key succeeds and leaves `out` at its default; only a value of the wrong kind or range
// fails. A value written 5.0 is a JSON float and is refused.
bool readWhole(const json& entry, const char* key, int32_t& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_number_integer()) return false;
    // Unsigned values are checked as uint64_t, because a huge one read as int64_t could wrap into
    // range: 18446744073709551615 would turn into -1.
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

// No tier pays or reaches a billion yuan: such an amount is a slip (an exponent, extra zeros).
const Money LARGEST_AMOUNT = *Money::parse("1000000000");

// An amount of yuan; a negative one would take money away, so it counts as malformed.
bool readAmount(const json& entry, const char* key, Money& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_number()) return false;
    std::optional<Money> amount = Money::fromDouble(it->get<double>());
    if (!amount || amount->isNegative() || *amount >= LARGEST_AMOUNT) return false;
    out = *amount;
    return true;
}

// `bad` names the field that failed (null when the entry is not an object).
std::optional<RewardInfo> readTier(const json& entry, const char*& bad) {
    bad = nullptr;
    if (!entry.is_object()) return std::nullopt;
    RewardInfo info;
    // Each call sets `bad` before reading, and || stops at the first failure, so `bad` is left
    // naming the field that failed.
    if (!readWhole(entry, bad = "id", info.id) || !readWhole(entry, bad = "index", info.index) ||
        !readAmount(entry, bad = "reward", info.reward) || !readAmount(entry, bad = "money", info.money) ||
        !readWhole(entry, bad = "time", info.time))
        return std::nullopt;
    bad = nullptr;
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
    json doc = km::parseJson(text);
    if (!doc.is_array()) {
        Log::error(std::string("reward list ") + REWARD_PATH + " is not a JSON array; no envelope will pay");
        return {};
    }
    std::vector<RewardInfo> list;
    list.reserve(doc.size());
    for (const json& entry : doc) {
        const char* bad = nullptr;
        std::optional<RewardInfo> tier = readTier(entry, bad);
        if (!tier) {
            std::string why = bad ? std::string(" (") + bad + "): not a " +
                                        (bad == std::string("reward") || bad == std::string("money")
                                             ? "number of yuan from 0 to below a billion"
                                             : "32-bit whole number")
                                  : std::string(": not an object");
            Log::error(std::string("reward list ") + REWARD_PATH + " tier " + std::to_string(list.size()) +
                       why + "; no envelope will pay");
            return {};
        }
        list.push_back(*tier);
    }
    if (list.empty())
        Log::error(std::string("reward list ") + REWARD_PATH + " holds no tiers; no envelope will pay");
    LogUtil::D(std::to_string(list.size()));
    return list;
}

Money RewardManager::largestBalance() {
    if (mLargest) return *mLargest;
    if (!mCurrentList) mCurrentList = getAllReward();
    // Envelopes pay in a fixed order, so the walk from 0 is the one every player takes. A
    // list of tiny rewards could take very long: past the cap, the bound no balance passes
    // (below a tier's threshold plus its reward) serves.
    constexpr int MAX_STEPS = 100000;
    Money balance;
    int steps = 0;
    for (; steps < MAX_STEPS; ++steps) {
        const RewardInfo* paying = nullptr;
        for (const RewardInfo& tier : *mCurrentList)
            if (tier.money > balance) {
                paying = &tier;
                break;
            }
        if (!paying || paying->reward.isZero()) break;
        balance += paying->reward;
    }
    if (steps == MAX_STEPS)
        for (const RewardInfo& tier : *mCurrentList)
            balance = std::max(balance, tier.money + tier.reward);
    mLargest = balance;
    return balance;
}

RewardInfo RewardManager::getNextReward() {
    if (!mCurrentList) mCurrentList = getAllReward();
    return tierFor(*mCurrentList, DataManager::getMoney());
}

RewardInfo RewardManager::tierFor(const std::vector<RewardInfo>& list, const Money& balance) {
    for (const RewardInfo& tier : list)
        if (tier.money > balance) return tier;
    return RewardInfo{};
}

} // namespace km
