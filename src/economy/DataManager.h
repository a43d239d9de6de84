#pragma once
// The player's persistent values: coins, money, scores, items, ad and merge counters, the
// registration and login times. Static operations over the preferences store with no state
// of their own; each change is written to the store first and then posted on the bus, so a
// listener reading the value back sees the new one. Main thread only.
//
// Integer sums saturate at the 32-bit limits instead of wrapping.
#include "framework/EventName.h"
#include "platform/money.h"
#include "platform/wallclock.h"

#include <string_view>

namespace km {

class DataManager {
public:
    static constexpr std::string_view KEY_MONEY = "key_money";
    static constexpr std::string_view KEY_CURRENT_MONEY = "key_current_money";
    static constexpr std::string_view KEY_COIN = "key_coin";
    static constexpr std::string_view KEY_CURRENT_COIN = "key_current_coin";
    static constexpr std::string_view KEY_HIGH_SCORE = "key_high_score";
    static constexpr std::string_view KEY_CURRENT_SCORE = "key_current_score";
    static constexpr std::string_view KEY_HAMMER = "key_hammer";
    static constexpr std::string_view KEY_HAND = "key_hand";
    static constexpr std::string_view KEY_RV_COUNT = "key_rv_count";
    static constexpr std::string_view KEY_INTER_COUNT = "key_inter_count";
    static constexpr std::string_view KEY_RED_BAG_CLOSE = "key_red_bag_close";
    static constexpr std::string_view KEY_MERGE_NUM = "key_merge_num";
    static constexpr std::string_view KEY_REG_TIME = "key_reg_time";
    static constexpr std::string_view KEY_LOGIN_TIME = "key_login_time";
    static constexpr std::string_view KEY_TWO_OPEN = "key_two_open";
    static constexpr std::string_view KEY_LOGIN_NUM = "key_login_num";

    DataManager() = delete;

    static int getCoin();
    static int getCurrentCoin();
    // Negative spends; the buyer checks the balance first.
    static void addCoin(int coin);
    // addCoin without its COIN_CHANGE, for a coin whose flight to the counter was cut short.
    static void creditCoin(int coin);
    static void addCurrentCoin(int coin);

    // HAMMER_CHANGE and HAND_CHANGE name the two items; any other name counts 0 and adds nothing,
    // but addItem still posts it.
    static int getItem(EventName name);
    static void addItem(int count, EventName name);

    // A stored text that does not read as an amount is logged and counts as 0.
    static Money getMoney();
    static Money getCurrentMoney();
    static void addMoney(const Money& money);
    static void addCurrentMoney(const Money& money);
    // The server's balance replaces ours, stored with two decimals. A non-finite value is
    // logged and ignored.
    static void resetMoney(double money);
    // `credited` on top of the server's balance, plus what was credited since the request
    // that brought it was sent (those credits are not in it).
    static void resetMoney(double money, const Money& credited);

    static int getHighScore();
    static int getCurrentScore();
    // Stores and posts when score is at least the best so far.
    static void setHighScore(int score);
    static void addCurrentScore(int score);
    // A new game: clears the current score, coins and money.
    static void resetCurrentScore();

    static int getRvCount();
    static void addRvCount();
    static int getInterCount();
    static void addInterCount();
    static int getRedBagGiveUpNum();
    static void addRedBagGiveUpNum();
    static int getMergeNum();
    static void addMergeNum(int num);

    // Called at every start, setRegTime first. Days are local calendar dates.
    static void setRegTime();
    static void setLoginTime();
    // The stored time, or now when there is none (or it does not read back).
    static LocalDateTime getRegTime();
    static LocalDateTime getLoginTime();
    // Consecutive calendar days with a start.
    static int getLoginNum();
};

} // namespace km
