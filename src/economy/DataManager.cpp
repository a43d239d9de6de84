/*
 * Keeps the player's balances, scores and counters in the preferences store and reports changes to
 * the event bus, analytics and the server. Integer values pass through addInt(), which reads, adds
 * and writes back; money is stored as text and parsed on every read. Coins and money each have an
 * overall balance and a current one, raised together by the add calls, and resetCurrentScore()
 * clears only the current side. At each start the stored registration and login dates are compared
 * with today to find a second-day return and the login streak.
 */
#include "economy/DataManager.h"

#include "analytics/StatisticManager.h"
#include "net/HttpManager.h"

#include "framework/EventBus.h"
#include "platform/log.h"
#include "platform/prefs.h"

#include <climits>
#include <cstdint>
#include <string>

namespace km {
namespace {

int saturatingAdd(int a, int b) {
    // Widened first, because overflow in a signed int is undefined. 2147483647 plus 1 stays
    // 2147483647.
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > INT_MAX) return INT_MAX;
    if (sum < INT_MIN) return INT_MIN;
    return static_cast<int>(sum);
}

// A missing key counts as defaultValue, so the default must match the one in the getter: the first
// addCoin(10) stores 2048 + 10 = 2058.
void addInt(std::string_view key, int defaultValue, int amount) {
    PreferencesStore& prefs = Prefs::get();
    prefs.setInt(key, saturatingAdd(prefs.getInt(key, defaultValue), amount));
}

void post(EventName name) {
    EventBus::Instance().PostEvent(name);
}

// A text that cannot be parsed is left in the store here; only the next write replaces it.
Money readMoney(std::string_view key) {
    std::string text = Prefs::get().getString(key, "0");
    if (std::optional<Money> m = Money::parse(text)) return *m;
    Log::error("DataManager: " + std::string(key) + " holds '" + text + "', not an amount; counting 0");
    return Money();
}

// fallback: null reads the clock, only when needed (the super properties of every analytics
// event read both times).
LocalDateTime readTime(std::string_view key, const LocalDateTime* fallback = nullptr) {
    thread_local std::string text; // kept: every analytics event reads two times
    Prefs::get().readString(key, text);
    if (!text.empty()) {
        if (std::optional<LocalDateTime> t = LocalDateTime::parse(text)) return *t;
        Log::error("DataManager: " + std::string(key) + " holds '" + text + "', not a date-time; using now");
    }
    return fallback ? *fallback : WallClock::now();
}

// Exact matches are enough because both view counters grow by one at a time, so a milestone is met
// as the count passes it.
bool isViewMilestone(int count) {
    return count == 10 || count == 20 || count == 30;
}

// The number is joined to the prefix as it stands: the tenth views give "adRVshow_over10" and
// "adFSVshow_over_10".
void sendMilestone(const char* prefix, int count) {
    StatisticManager::Instance().sendEvent(prefix + std::to_string(count), StatisticEnum::ATTRIBUTION);
}

} // namespace

int DataManager::getCoin() {
    return Prefs::get().getInt(KEY_COIN, 2048);
}
int DataManager::getCurrentCoin() {
    return Prefs::get().getInt(KEY_CURRENT_COIN, 0);
}

void DataManager::addCoin(int coin) {
    creditCoin(coin);
    post(EventName::COIN_CHANGE);
}

// The amount goes to both the current count and the balance, so a spend of -100 lowers both.
void DataManager::creditCoin(int coin) {
    addCurrentCoin(coin);
    addInt(KEY_COIN, 2048, coin);
}

void DataManager::addCurrentCoin(int coin) {
    addInt(KEY_CURRENT_COIN, 0, coin);
}

int DataManager::getItem(EventName name) {
    switch (name) {
    case EventName::HAMMER_CHANGE:
        return Prefs::get().getInt(KEY_HAMMER, 1);
    case EventName::HAND_CHANGE:
        return Prefs::get().getInt(KEY_HAND, 1);
    default:
        return 0;
    }
}

void DataManager::addItem(int count, EventName name) {
    if (name == EventName::HAND_CHANGE)
        addInt(KEY_HAND, 1, count);
    else if (name == EventName::HAMMER_CHANGE)
        addInt(KEY_HAMMER, 1, count);
    post(name);
}

Money DataManager::getMoney() {
    return readMoney(KEY_MONEY);
}
Money DataManager::getCurrentMoney() {
    return readMoney(KEY_CURRENT_MONEY);
}

// The current amount and the balance are both written before the post, so a MONEY_CHANGE listener
// can read either.
void DataManager::addMoney(const Money& money) {
    addCurrentMoney(money);
    Prefs::get().setString(KEY_MONEY, (getMoney() + money).toString());
    post(EventName::MONEY_CHANGE);
    // The balance is read again after the post, so a change made by a listener counts in this
    // test. A negative balance starts no sync.
    if (!getMoney().isNegative()) HttpManager::Instance().SynData();
}

// Posts nothing itself; addMoney() posts once for both amounts.
void DataManager::addCurrentMoney(const Money& money) {
    Prefs::get().setString(KEY_CURRENT_MONEY, (getCurrentMoney() + money).toString());
}

void DataManager::resetMoney(double money) {
    resetMoney(money, Money());
}

// Replaces the overall balance only; the current game's money stays as it is.
void DataManager::resetMoney(double money, const Money& credited) {
    std::optional<Money> balance = Money::fromDouble(money);
    if (!balance) {
        Log::error("DataManager: ignoring a server balance that is not a number");
        return;
    }
    std::string text = balance->toF2();
    // Credits are added to the two-decimal text, not to the raw double: a balance of 12.301 with
    // 0.5 credited becomes 12.30, then 12.80. The unchecked dereference relies on toF2() giving
    // text that parse() accepts.
    if (!credited.isZero()) text = (*Money::parse(text) + credited).toString();
    Prefs::get().setString(KEY_MONEY, text);
    post(EventName::MONEY_CHANGE);
}

int DataManager::getHighScore() {
    return Prefs::get().getInt(KEY_HIGH_SCORE, 0);
}
int DataManager::getCurrentScore() {
    return Prefs::get().getInt(KEY_CURRENT_SCORE, 0);
}

void DataManager::setHighScore(int score) {
    if (score < getHighScore()) return;
    Prefs::get().setInt(KEY_HIGH_SCORE, score);
    post(EventName::HIGH_SCORE_CHANGE);
}

void DataManager::addCurrentScore(int score) {
    addInt(KEY_CURRENT_SCORE, 0, score);
    post(EventName::CURRENT_SCORE_CHANGE);
}

void DataManager::resetCurrentScore() {
    PreferencesStore& prefs = Prefs::get();
    prefs.setInt(KEY_CURRENT_SCORE, 0);
    prefs.setInt(KEY_CURRENT_COIN, 0);
    prefs.setString(KEY_CURRENT_MONEY, "0");
    // One post follows all three writes, so its listeners also find coins and money at zero; those
    // two get no event of their own.
    post(EventName::CURRENT_SCORE_CHANGE);
}

int DataManager::getRvCount() {
    return Prefs::get().getInt(KEY_RV_COUNT, 0);
}
void DataManager::addRvCount() {
    // The count is stored before the milestone test, which reads it back, so the tenth view is the
    // one that reports 10.
    addInt(KEY_RV_COUNT, 0, 1);
    if (isViewMilestone(getRvCount())) sendMilestone("adRVshow_over", getRvCount());
}
int DataManager::getInterCount() {
    return Prefs::get().getInt(KEY_INTER_COUNT, 0);
}
void DataManager::addInterCount() {
    addInt(KEY_INTER_COUNT, 0, 1);
    if (isViewMilestone(getInterCount())) sendMilestone("adFSVshow_over_", getInterCount());
}
int DataManager::getRedBagGiveUpNum() {
    return Prefs::get().getInt(KEY_RED_BAG_CLOSE, 0);
}
void DataManager::addRedBagGiveUpNum() {
    addInt(KEY_RED_BAG_CLOSE, 0, 1);
}
int DataManager::getMergeNum() {
    return Prefs::get().getInt(KEY_MERGE_NUM, 0);
}
void DataManager::addMergeNum(int num) {
    addInt(KEY_MERGE_NUM, 0, num);
    const int merged = getMergeNum();
    // Sent on every merge; the list is kept (main thread only) and its value set.
    static AnalyticsProperties properties{{"merge_time", 0}};
    properties[0].second = merged;
    StatisticManager::Instance().sendEvent("merge_up", StatisticEnum::ANALYTICS, properties);
    if (merged == 1 || merged == 3 || merged == 5 || merged == 7 || merged == 10)
        sendMilestone("newuser_merge_", merged);
}

void DataManager::setRegTime() {
    PreferencesStore& prefs = Prefs::get();
    // Any stored text marks the player as registered, even one that does not parse, so the time
    // and both analytics calls below belong to the first start alone.
    if (!prefs.getString(KEY_REG_TIME).empty()) return;
    const LocalDateTime now = WallClock::now();
    prefs.setString(KEY_REG_TIME, now.toString());
    StatisticManager::Instance().sendEvent("Reg_new", StatisticEnum::ANALYTICS);
    StatisticManager::Instance().UserSetOnce({{"creat_time", now}});
}

void DataManager::setLoginTime() {
    // One reading of the clock, so a start at midnight cannot see two different dates.
    const LocalDateTime now = WallClock::now();
    StatisticManager::Instance().sendEvent("start_new", StatisticEnum::ANALYTICS);
    // Must be read before KEY_LOGIN_TIME is overwritten below, or every start would look like a
    // repeat on the same day. With nothing stored it falls back to today, and the streak then
    // keeps its default of 1.
    const long previous = readTime(KEY_LOGIN_TIME, &now).dayNumber();
    const long registered = readTime(KEY_REG_TIME, &now).dayNumber();
    const long today = now.dayNumber();

    PreferencesStore& prefs = Prefs::get();
    prefs.setString(KEY_LOGIN_TIME, now.toString());
    // True only on the date right after registration. The stored flag keeps further starts that
    // day from sending the event again.
    if (today - registered == 1 && prefs.getInt(KEY_TWO_OPEN, 0) == 0) {
        prefs.setInt(KEY_TWO_OPEN, 1);
        StatisticManager::Instance().sendEvent("day2open", StatisticEnum::NONE);
    }

    // Another start on the same date keeps the streak; the next date extends it; a longer gap
    // (or a clock set back) starts it again.
    int loginNum = 1;
    // With a last start on day 100 and a streak of 4, a start on day 100 keeps 4, day 101 gives 5,
    // and day 102 or 99 gives 1.
    if (today == previous)
        loginNum = getLoginNum();
    else if (today - previous == 1)
        loginNum = saturatingAdd(getLoginNum(), 1);
    prefs.setInt(KEY_LOGIN_NUM, loginNum);
    StatisticManager::Instance().userSet({{"latest_login_time", now}});
}

LocalDateTime DataManager::getRegTime() {
    return readTime(KEY_REG_TIME);
}
LocalDateTime DataManager::getLoginTime() {
    return readTime(KEY_LOGIN_TIME);
}
int DataManager::getLoginNum() {
    // The default is 1, not 0, because the present start already counts as a day.
    return Prefs::get().getInt(KEY_LOGIN_NUM, 1);
}

} // namespace km
