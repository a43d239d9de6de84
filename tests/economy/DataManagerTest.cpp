/*
 * Exercises the player data store: coins, items, money, scores, counters and login days. The store
 * is used through static functions over global preferences, clock and event bus, so the fixture
 * replaces all three and restores them after each test. Handlers on the change events read the
 * value back at the moment of posting, which lets the tests check both that an event was sent and
 * that the new value was already stored. Tables of cases start over by assigning an empty store to
 * the installed one.
 */
#include "economy/DataManager.h"

#include "engine/MemoryPrefs.h"
#include "framework/EventBus.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace km {
namespace {

// value() throws on text that does not parse, so a mistyped amount fails the test at once instead
// of passing as zero.
Money yuan(std::string_view text) {
    return Money::parse(text).value();
}

LocalDateTime at(std::string_view text) {
    return LocalDateTime::parse(text).value();
}

class DataManagerTest : public ::testing::Test {
protected:
    struct Posted {
        EventName name;
        std::string readBack; // what a widget sees when it reads the value on the event
    };

    void SetUp() override {
        Prefs::install(&mPrefs);
        Log::setSink(&mLog);
        // Handlers left from another test would add to the counts, so the bus is emptied before
        // this fixture registers its own.
        EventBus::ResetForTests();
        WallClock::setSource([this] { return mNow; });
        for (EventName name :
             {EventName::COIN_CHANGE, EventName::HAMMER_CHANGE, EventName::HAND_CHANGE,
              EventName::MONEY_CHANGE, EventName::CURRENT_SCORE_CHANGE, EventName::HIGH_SCORE_CHANGE})
            EventBus::Instance().RegisterEvent(
                name, EventCallBack<>(this, static_cast<std::uintptr_t>(name), [this, name] {
                    // Reading here, inside the event, is the point: a store that posted first and
                    // wrote afterwards would record the old value.
                    mPosted.push_back({name, readBack(name)});
                }));
    }
    void TearDown() override {
        // The handlers and the clock source capture this fixture, so both are removed before it is
        // destroyed.
        EventBus::ResetForTests();
        WallClock::setSource({});
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }

    // Events are logged too; these are the lines that report a fault.
    std::vector<RecordingLogSink::Line> errors() const {
        std::vector<RecordingLogSink::Line> out;
        for (const auto& line : mLog.lines)
            if (line.level == LogLevel::Error) out.push_back(line);
        return out;
    }

    static std::string readBack(EventName name) {
        switch (name) {
        case EventName::COIN_CHANGE:
            return std::to_string(DataManager::getCoin());
        case EventName::HAMMER_CHANGE:
        case EventName::HAND_CHANGE:
            // Items have no key of their own in the interface; the change event itself selects
            // which one is read.
            return std::to_string(DataManager::getItem(name));
        case EventName::MONEY_CHANGE:
            return DataManager::getMoney().toString();
        case EventName::CURRENT_SCORE_CHANGE:
            return std::to_string(DataManager::getCurrentScore());
        case EventName::HIGH_SCORE_CHANGE:
            return std::to_string(DataManager::getHighScore());
        default:
            return "";
        }
    }

    // One start of the game, as the game manager runs it.
    void startAt(std::string_view when) {
        // The clock must be moved first, since both calls take their time from it.
        mNow = at(when);
        DataManager::setRegTime();
        DataManager::setLoginTime();
    }

    MemoryPrefs mPrefs;
    RecordingLogSink mLog;
    LocalDateTime mNow = at("2024-03-10 09:30:00");
    std::vector<Posted> mPosted;
};

// Without any keys the getters supply the defaults: 2048 coins, one of each item, a login streak
// of 1 and zero for the rest. Missing times read as the current time.
TEST_F(DataManagerTest, FreshInstallationStartsWithTheDefaults) {
    EXPECT_EQ(DataManager::getCoin(), 2048);
    EXPECT_EQ(DataManager::getCurrentCoin(), 0);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), 1);
    EXPECT_EQ(DataManager::getItem(EventName::HAND_CHANGE), 1);
    // The coin event names no item, so it reads as 0 and not as the coin balance.
    EXPECT_EQ(DataManager::getItem(EventName::COIN_CHANGE), 0);
    EXPECT_TRUE(DataManager::getMoney().isZero());
    EXPECT_TRUE(DataManager::getCurrentMoney().isZero());
    EXPECT_EQ(DataManager::getHighScore(), 0);
    EXPECT_EQ(DataManager::getCurrentScore(), 0);
    EXPECT_EQ(DataManager::getLoginNum(), 1);
    EXPECT_EQ(DataManager::getRvCount() + DataManager::getInterCount() + DataManager::getRedBagGiveUpNum() +
                  DataManager::getMergeNum(),
              0);
    EXPECT_EQ(DataManager::getRegTime(), mNow);
    EXPECT_EQ(DataManager::getLoginTime(), mNow);
    EXPECT_TRUE(mPrefs.values().empty()) << "reading must not create keys";
}

// Each change must post exactly one event, and the value read during it must already be the new
// one. From a fresh store that gives 2048 - 30 = 2018 coins, 1 + 1 = 2 hammers and 1 - 1 = 0
// hands.
TEST_F(DataManagerTest, EveryEventIsPostedAfterTheStoreIsWritten) {
    struct Case {
        const char* what;
        std::function<void()> change;
        EventName event;
        const char* readBack;
    };
    const Case cases[] = {
        {"spend coins", [] { DataManager::addCoin(-30); }, EventName::COIN_CHANGE, "2018"},
        {"buy a hammer", [] { DataManager::addItem(1, EventName::HAMMER_CHANGE); }, EventName::HAMMER_CHANGE,
         "2"},
        {"use a hand", [] { DataManager::addItem(-1, EventName::HAND_CHANGE); }, EventName::HAND_CHANGE, "0"},
        {"credit money", [] { DataManager::addMoney(yuan("0.3")); }, EventName::MONEY_CHANGE, "0.3"},
        {"server balance", [] { DataManager::resetMoney(12.5); }, EventName::MONEY_CHANGE, "12.5"},
        {"score", [] { DataManager::addCurrentScore(20); }, EventName::CURRENT_SCORE_CHANGE, "20"},
        {"new best", [] { DataManager::setHighScore(500); }, EventName::HIGH_SCORE_CHANGE, "500"},
    };
    for (const Case& c : cases) {
        // Assigned in place, because Prefs was given the address of this object; the handlers stay
        // registered too.
        mPrefs = MemoryPrefs();
        mPosted.clear();
        c.change();
        ASSERT_EQ(mPosted.size(), 1u) << c.what;
        EXPECT_EQ(mPosted[0].name, c.event) << c.what;
        EXPECT_EQ(mPosted[0].readBack, c.readBack) << c.what;
    }
}

// One call moves both the total and the balance of the current game. The latter starts at 0 and
// may go negative: -30, then -30 + 50 = 20.
TEST_F(DataManagerTest, SpendingCoinsLowersBothBalances) {
    DataManager::addCoin(-30);
    EXPECT_EQ(DataManager::getCoin(), 2018);
    EXPECT_EQ(DataManager::getCurrentCoin(), -30);
    DataManager::addCoin(50);
    EXPECT_EQ(DataManager::getCoin(), 2068);
    EXPECT_EQ(DataManager::getCurrentCoin(), 20);
    EXPECT_EQ(mPosted.size(), 2u);
}

// From the default of 1, two uses give -1. Nothing stops at zero, so callers have to check the
// count before they use an item.
TEST_F(DataManagerTest, ItemsAreKeyedByTheirEventAndMayGoBelowZero) {
    DataManager::addItem(-1, EventName::HAND_CHANGE);
    DataManager::addItem(-1, EventName::HAND_CHANGE);
    EXPECT_EQ(DataManager::getItem(EventName::HAND_CHANGE), -1);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), 1);

    const auto before = mPrefs.values();
    mPosted.clear();
    // An event that is no item stores nothing, yet it is still posted.
    DataManager::addItem(1, EventName::COIN_CHANGE);
    EXPECT_EQ(mPrefs.values(), before) << "not an item: nothing is stored";
    ASSERT_EQ(mPosted.size(), 1u);
    EXPECT_EQ(mPosted[0].name, EventName::COIN_CHANGE);
}

// An equal score counts as stored and posts again, while a lower one does neither. That is why
// three calls give two events.
TEST_F(DataManagerTest, HighScoreKeepsTheBestAndPostsOnlyWhenStored) {
    DataManager::setHighScore(100);
    DataManager::setHighScore(100);
    DataManager::setHighScore(99);
    EXPECT_EQ(DataManager::getHighScore(), 100);
    EXPECT_EQ(mPosted.size(), 2u);
}

TEST_F(DataManagerTest, MoneyIsStoredAsExactPlainDecimalText) {
    DataManager::addMoney(yuan("0.3"));
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "0.3");
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_CURRENT_MONEY), "0.3");

    DataManager::addMoney(yuan("1.2"));
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "1.5");
    // toF2 pads to two decimals for display; the stored text stays at "1.5".
    EXPECT_EQ(DataManager::getMoney().toF2(), "1.50");

    // Sums a double would get wrong.
    for (int i = 0; i < 7; ++i)
        DataManager::addMoney(yuan("0.1"));
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "2.2");
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_CURRENT_MONEY), "2.2");
    // Two single credits and seven in the loop, each posting once.
    EXPECT_EQ(mPosted.size(), 9u);
}

// The server's balance replaces only the total. What was earned in the current game stays at 0.3.
TEST_F(DataManagerTest, ServerBalanceReplacesOursWithTwoDecimals) {
    DataManager::addMoney(yuan("0.3"));
    mPosted.clear();

    DataManager::resetMoney(12.5);
    // Written with two decimals, although reading it back through Money prints "12.5" without the
    // trailing zero.
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "12.50");
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_CURRENT_MONEY), "0.3");
    // The nearest double to 2.675 lies slightly below it, so rounding its exact binary value would
    // give 2.67. The expected 2.68 follows the decimal digits as written.
    DataManager::resetMoney(2.675);
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "2.68");
    EXPECT_EQ(mPosted.size(), 2u);

    mPosted.clear();
    // Values that are not finite have no decimal text. They leave the balance alone, post nothing
    // and are logged.
    DataManager::resetMoney(std::numeric_limits<double>::quiet_NaN());
    DataManager::resetMoney(std::numeric_limits<double>::infinity());
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "2.68");
    EXPECT_TRUE(mPosted.empty());
    EXPECT_EQ(mLog.lines.size(), 2u);
}

// Exponent notation is not accepted as money. Reading it gives zero and logs one error that names
// the key, which is how a damaged balance can be traced.
TEST_F(DataManagerTest, UnreadableMoneyTextIsLoggedAndCountsAsZero) {
    mPrefs.setString(DataManager::KEY_MONEY, "1.5e3");
    EXPECT_TRUE(DataManager::getMoney().isZero());
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_NE(mLog.lines[0].text.find("key_money"), std::string::npos);

    // The sum starts from that zero, so the credit replaces the unreadable text with a valid
    // amount.
    DataManager::addMoney(yuan("0.3"));
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_MONEY), "0.3");
}

// A new game zeroes the score, coins and money of the current game and leaves the totals and the
// best score, here 2048 + 100 = 2148 coins. Only the score event is posted, so a widget showing
// the current game's coins or money hears nothing about the reset.
TEST_F(DataManagerTest, NewGameClearsOnlyTheCurrentGame) {
    DataManager::addCoin(100);
    DataManager::addMoney(yuan("0.3"));
    DataManager::addCurrentScore(40);
    DataManager::setHighScore(40);
    mPosted.clear();

    DataManager::resetCurrentScore();
    EXPECT_EQ(DataManager::getCurrentScore(), 0);
    EXPECT_EQ(DataManager::getCurrentCoin(), 0);
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_CURRENT_MONEY), "0");
    EXPECT_EQ(DataManager::getCoin(), 2148);
    EXPECT_EQ(DataManager::getMoney().toString(), "0.3");
    EXPECT_EQ(DataManager::getHighScore(), 40);
    ASSERT_EQ(mPosted.size(), 1u);
    EXPECT_EQ(mPosted[0].name, EventName::CURRENT_SCORE_CHANGE);
    EXPECT_EQ(mPosted[0].readBack, "0");
}

// addMergeNum takes the amount to add, so 2 + 2 + 1 gives 5, while the others go up by one per
// call. None of them posts a change event.
TEST_F(DataManagerTest, CountersAddQuietly) {
    DataManager::addRvCount();
    DataManager::addRvCount();
    DataManager::addInterCount();
    DataManager::addRedBagGiveUpNum();
    DataManager::addMergeNum(2);
    DataManager::addMergeNum(2);
    DataManager::addMergeNum(1);
    EXPECT_EQ(DataManager::getRvCount(), 2);
    EXPECT_EQ(DataManager::getInterCount(), 1);
    EXPECT_EQ(DataManager::getRedBagGiveUpNum(), 1);
    EXPECT_EQ(DataManager::getMergeNum(), 5);
    EXPECT_TRUE(mPosted.empty());
}

// Overflow of a signed int is undefined in C++, so a sum past either end must stop at INT_MAX or
// INT_MIN. For example, INT_MIN + 5 - 10 would be 5 below the lowest int and has to come out as
// INT_MIN.
TEST_F(DataManagerTest, IntegerSumsSaturateInsteadOfWrapping) {
    struct Case {
        std::string_view key;
        int stored;
        std::function<void()> add;
        std::function<int()> get;
        int expected;
    };
    const Case cases[] = {
        {DataManager::KEY_COIN, INT_MAX, [] { DataManager::addCoin(1); }, DataManager::getCoin, INT_MAX},
        {DataManager::KEY_COIN, INT_MIN + 5, [] { DataManager::addCoin(-10); }, DataManager::getCoin,
         INT_MIN},
        {DataManager::KEY_CURRENT_COIN, INT_MIN, [] { DataManager::addCurrentCoin(INT_MIN); },
         DataManager::getCurrentCoin, INT_MIN},
        {DataManager::KEY_CURRENT_SCORE, INT_MAX - 10, [] { DataManager::addCurrentScore(20); },
         DataManager::getCurrentScore, INT_MAX},
        {DataManager::KEY_HAMMER, INT_MAX, [] { DataManager::addItem(1, EventName::HAMMER_CHANGE); },
         [] { return DataManager::getItem(EventName::HAMMER_CHANGE); }, INT_MAX},
        {DataManager::KEY_MERGE_NUM, INT_MAX - 1, [] { DataManager::addMergeNum(3); },
         DataManager::getMergeNum, INT_MAX},
        {DataManager::KEY_RV_COUNT, INT_MAX, [] { DataManager::addRvCount(); }, DataManager::getRvCount,
         INT_MAX},
        {DataManager::KEY_LOGIN_NUM, INT_MAX,
         [this] {
             // The first start finds no login time and leaves the stored number as it is. The
             // second falls on the next day and would add one, which the limit prevents.
             startAt("2024-03-10 09:30:00");
             startAt("2024-03-11 09:30:00");
         },
         DataManager::getLoginNum, INT_MAX},
        // Not at the limit: an ordinary sum is exact.
        {DataManager::KEY_COIN, INT_MAX - 10, [] { DataManager::addCoin(4); }, DataManager::getCoin,
         INT_MAX - 6},
    };
    for (const Case& c : cases) {
        mPrefs = MemoryPrefs();
        // Written directly to the store, since reaching the limit through the add functions would
        // take far too many calls.
        mPrefs.setInt(c.key, c.stored);
        c.add();
        EXPECT_EQ(c.get(), c.expected) << c.key << " from " << c.stored;
    }
}

// The registration time is kept from the first start, while the login time follows the latest one.
// Both are stored as text with seconds, so 07 and 59 must survive the round trip.
TEST_F(DataManagerTest, RegistrationTimeIsWrittenOnceAndReadsBackToTheSecond) {
    startAt("2024-03-10 09:30:07");
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_REG_TIME), "2024-03-10 09:30:07");
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_LOGIN_TIME), "2024-03-10 09:30:07");

    startAt("2024-03-12 18:00:59");
    EXPECT_EQ(DataManager::getRegTime(), at("2024-03-10 09:30:07"));
    EXPECT_EQ(DataManager::getLoginTime(), at("2024-03-12 18:00:59"));
    EXPECT_TRUE(errors().empty());
}

// A start on the next calendar date adds one to the streak and one on the same date leaves it. Any
// other distance, forwards or backwards, sets it to 1. Clock hours do not matter: 23:59:59 and
// 00:00:00 are one second apart and still two days. The second-day mark depends on the
// registration date instead and stays once it is set.
TEST_F(DataManagerTest, LoginStreakCountsLocalCalendarDates) {
    struct Start {
        const char* when;
        int loginNum;
        int twoOpen;
    };
    struct Scenario {
        const char* name;
        std::vector<Start> starts;
    };
    const Scenario scenarios[] = {
        {"three days in a row, then again the same day",
         {{"2024-03-10 09:00:00", 1, 0},
          {"2024-03-11 21:00:00", 2, 1},
          {"2024-03-12 08:00:00", 3, 1},
          {"2024-03-12 23:00:00", 3, 1}}},
        {"across the turn of the year",
         {{"2023-12-31 23:59:50", 1, 0}, {"2024-01-01 00:00:05", 2, 1}, {"2024-01-02 12:00:00", 3, 1}}},
        {"late night then just after midnight",
         {{"2024-02-28 23:59:59", 1, 0}, {"2024-02-29 00:00:00", 2, 1}, {"2024-03-01 00:00:00", 3, 1}}},
        // 10 March is day 69 of 2023 and day 70 of 2024: a year apart, not the next day.
        {"a year apart whose days of the year differ by one",
         {{"2023-03-10 10:00:00", 1, 0}, {"2024-03-10 10:00:00", 1, 0}}},
        {"a day missed resets the streak and the second day has passed",
         {{"2024-03-10 10:00:00", 1, 0}, {"2024-03-12 10:00:00", 1, 0}, {"2024-03-13 10:00:00", 2, 0}}},
        {"a streak broken later starts again at one",
         {{"2024-03-10 10:00:00", 1, 0},
          {"2024-03-11 10:00:00", 2, 1},
          {"2024-03-12 10:00:00", 3, 1},
          {"2024-03-20 10:00:00", 1, 1}}},
        {"a clock set back a day",
         {{"2024-03-10 10:00:00", 1, 0}, {"2024-03-11 10:00:00", 2, 1}, {"2024-03-10 11:00:00", 1, 1}}},
    };
    for (const Scenario& s : scenarios) {
        // With an empty store the first start of each scenario registers a new player, so the
        // second-day mark is measured from that date.
        mPrefs = MemoryPrefs();
        for (const Start& start : s.starts) {
            startAt(start.when);
            EXPECT_EQ(DataManager::getLoginNum(), start.loginNum) << s.name << " @ " << start.when;
            // A 0 in the table means the key must not exist, which reads as the fallback -1. Once
            // set, it holds 1.
            EXPECT_EQ(mPrefs.getInt(DataManager::KEY_TWO_OPEN, -1), start.twoOpen == 0 ? -1 : 1)
                << s.name << " @ " << start.when;
        }
    }
    EXPECT_TRUE(errors().empty());
}

// Two starts on consecutive days bring the streak to 2. The unreadable time then counts as now, so
// the third start looks like the same day: the streak stays at 2 instead of falling back to 1, and
// a valid time is written over the bad text.
TEST_F(DataManagerTest, UnreadableLoginTimeIsLoggedAndTreatedAsNow) {
    startAt("2024-03-10 10:00:00");
    startAt("2024-03-11 10:00:00");
    mPrefs.setString(DataManager::KEY_LOGIN_TIME, "11/03/2024");
    startAt("2024-03-11 12:00:00");
    EXPECT_EQ(DataManager::getLoginNum(), 2);
    EXPECT_EQ(mPrefs.getString(DataManager::KEY_LOGIN_TIME), "2024-03-11 12:00:00");
    // Read once by the start itself and once for the super properties of "start_new".
    ASSERT_FALSE(errors().empty());
    // The number of reads is left open. What matters is that there is at least one error and that
    // each names the key at fault.
    for (const auto& line : errors())
        EXPECT_NE(line.text.find("key_login_time"), std::string::npos) << line.text;
}

} // namespace
} // namespace km
