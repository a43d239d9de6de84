#pragma once
// The fixed reward list: each envelope pays the first tier, in file order, whose threshold
// lies above the balance. Read once per process. Main thread only.
#include "economy/RewardInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace km {

class RewardManager {
public:
    static constexpr const char* REWARD_PATH = "file/number";

    RewardManager() = delete;

    // The tier for the current balance; reward 0 when none lies above it, or when the list
    // is missing or malformed (which is logged once, as an error).
    static RewardInfo getNextReward();
    // The tier of `list` that pays at `balance`: the first whose threshold lies above it.
    static RewardInfo tierFor(const std::vector<RewardInfo>& list, const Money& balance);
    // Reads the list afresh, as getNextReward does the first time (errors logged, empty list).
    static std::vector<RewardInfo> readList() { return getAllReward(); }

    // The balance the envelopes pay out to from 0, the most a player can hold; 0 without a
    // list.
    static Money largestBalance();

    // Forgets the loaded list so the next call reads the file again.
    static void ResetForTests() {
        mCurrentList.reset();
        mLargest.reset();
    }

private:
    static std::string readFile();
    static std::vector<RewardInfo> getAllReward();

    static inline std::optional<std::vector<RewardInfo>> mCurrentList;
    static inline std::optional<Money> mLargest;
};

} // namespace km
