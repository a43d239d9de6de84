/*
 * Checks how GameManager keeps the highest number on the board, which template row that number
 * selects, and how the ready and reserve numbers are drawn. The fixture subscribes a log to the
 * two bus events, so a test can read the announced numbers in order. A call to createNextNum moves
 * the reserve number to ready and draws a new reserve. The record rises with larger values and
 * ignores smaller ones until ReInit puts it back to 16.
 */
#include "gameplay/GameManager.h"

#include "audio/ShakeMgr.h"
#include "engine/EngineFixture.h"
#include "engine/MemoryPrefs.h"
#include "framework/EventBus.h"
#include "platform/random.h"
#include "tables/TemplateMgr.h"

namespace km::test {
namespace {

// Records the next numbers as the previews would see them.
struct PreviewLog {
    std::vector<std::pair<EventName, int>> seen;
    void ready(const BlockTemplate& t) { seen.emplace_back(EventName::BLOCK_READY, t.Content); }
    void reserve(const BlockTemplate& t) { seen.emplace_back(EventName::BLOCK_RESERVE, t.Content); }
};

class GameManagerTest : public EngineTest {
protected:
    // Members are initialised before this body runs, so the component is already added when the
    // prefs and listeners are installed.
    GameManagerTest() {
        Prefs::install(&prefs);
        EventBus::Instance().RegisterEvent(EventName::BLOCK_READY,
                                           EventCallBack<BlockTemplate>(&log, &PreviewLog::ready));
        EventBus::Instance().RegisterEvent(EventName::BLOCK_RESERVE,
                                           EventCallBack<BlockTemplate>(&log, &PreviewLog::reserve));
        Random::seed(5);
    }
    // The bus and Prefs were given the addresses of members. This body runs before those members
    // are destroyed, so both let go in time.
    ~GameManagerTest() override {
        EventBus::ResetForTests();
        Prefs::install(nullptr);
    }
    MemoryPrefs prefs;
    PreviewLog log;
    GameManager& gm = engine->createObject("GameManager").addComponent<GameManager>();
};

TEST_F(GameManagerTest, CreationRecordsSixteenAndOnlyRaises) {
    EXPECT_EQ(gm.maxNumInScene(), 16);
    ASSERT_NE(gm.proTemplate(), nullptr);
    EXPECT_EQ(gm.proTemplate()->Num, 16);
    gm.setMaxNumInScene(8);
    EXPECT_EQ(gm.maxNumInScene(), 16);
    gm.setMaxNumInScene(64);
    EXPECT_EQ(gm.proTemplate()->Num, 64);
    gm.setMaxNumInScene(3); // no row, but lower: ignored
    EXPECT_EQ(gm.proTemplate()->Num, 64);
    gm.setMaxNumInScene(1024);
    gm.ReInit();
    EXPECT_EQ(gm.maxNumInScene(), 16);
    EXPECT_EQ(gm.proTemplate()->Num, 16);
}

TEST_F(GameManagerTest, FirstGameDrawsOnlyTwosAndThePairStartsEqual) {
    // The record is set to 1048576 so that the 2s come from the first-game rule and not from a low
    // record.
    gm.setMaxNumInScene(1u << 20);
    for (int i = 0; i < 30; ++i)
        gm.createNextNum();
    for (auto& [name, num] : log.seen)
        EXPECT_EQ(num, 2);
    ASSERT_GE(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0].first, EventName::BLOCK_READY);
    EXPECT_EQ(log.seen[1].first, EventName::BLOCK_RESERVE);
}

TEST_F(GameManagerTest, ReserveMovesToReadyAndOneDrawPerCall) {
    gm.IsNotFirst = true;
    gm.setMaxNumInScene(1u << 20);
    gm.ReInit();
    ASSERT_TRUE(gm.ReadyBlock() && gm.ReserveBlock());
    // The same template is expected in both slots, compared by pointer, because ReInit starts the
    // pair equal.
    EXPECT_EQ(gm.ReadyBlock(), gm.ReserveBlock());
    bool sawOtherThanTwo = false;
    for (int i = 0; i < 50; ++i) {
        auto oldReserve = gm.ReserveBlock();
        gm.createNextNum();
        EXPECT_EQ(gm.ReadyBlock(), oldReserve);
        EXPECT_LT(gm.ReserveBlock()->Content, 16) << "drawn from the row for 16 after ReInit";
        // One draw other than 2 among the 50 is enough. The seed fixed in the fixture makes the
        // sequence repeatable.
        sawOtherThanTwo |= gm.ReserveBlock()->Content != 2;
    }
    EXPECT_TRUE(sawOtherThanTwo);
}

TEST_F(GameManagerTest, VibratorFollowsTheSwitch) {
    ShakeMgr::Instance()->OpenOrClose(false);
    gm.Vibrator();
    EXPECT_EQ(device->haptics, 0);
    ShakeMgr::Instance()->OpenOrClose(true);
    gm.Vibrator();
    EXPECT_EQ(device->haptics, 1);
}

} // namespace
} // namespace km::test
