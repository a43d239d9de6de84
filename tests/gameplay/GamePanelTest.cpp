/*
 * Drives a board with pointer presses, releases and counted frames, and checks where shots land,
 * when they merge, how gaps close and what is stored or opened once the board settles. Row 6 is
 * the top row, and a shot takes the free cell nearest to it. A typical test calls build, places
 * blocks by row and column, shoots, then steps frames or calls settle before comparing the board.
 * Saved prefs that build must read are written before it. The canClick flag marks whether the
 * board accepts a shot: it drops when a block is fired and returns after the last check finds
 * nothing more to do.
 */
#include "gameplay/GamePanel.h"

#include "BoardFixture.h"
#include "economy/DataManager.h"
#include "framework/GameConfig.h"
#include "net/HttpDataManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

namespace km::test {
namespace {

// ---- pointer to column ----

struct ColumnCase {
    float x;
    int column;
};

class GamePanelColumnTest : public BoardTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(GamePanelColumnTest, PointerXGivesTheColumnUnderItClampedToTheBoard) {
    build();
    // With the left edge at 100 and a width of 150, x 260 gives 160 / 150, so column 1, and x 400
    // falls exactly on the border and belongs to column 2. x 900 would give column 6 by a plain
    // division result of 5.33 rounded up or 5 rounded down; either way it is held at 4.
    board->PanelMinX = 100;
    board->BlockWidth = 150;
    EXPECT_EQ(board->getColumn(GetParam().x), GetParam().column) << "x " << GetParam().x;
}

INSTANTIATE_TEST_SUITE_P(Borders, GamePanelColumnTest,
                         ::testing::Values(ColumnCase{101, 0}, ColumnCase{250, 1}, ColumnCase{260, 1},
                                           ColumnCase{50, 0}, ColumnCase{900, 4}, ColumnCase{100, 0},
                                           ColumnCase{249.9f, 0}, ColumnCase{400, 2}, ColumnCase{549, 2},
                                           ColumnCase{700, 4}, ColumnCase{699, 3}, ColumnCase{-1e9f, 0},
                                           ColumnCase{NAN, 0}));

TEST_F(BoardTest, MeasuresItsColumnsOnScreenWhenItStarts) {
    build();
    // Five columns of 212 starting at 10 end at 1070, so a small margin remains on both sides of
    // the screen.
    EXPECT_FLOAT_EQ(board->PanelMinX, 10);
    EXPECT_FLOAT_EQ(board->BlockWidth, 212);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(board->getColumn(columnX(c)), c);
}

// ---- a shot ----

TEST_F(BoardTest, PointerTracesAreWrittenOnlyWithTheDebugLogOn) {
    build();
    // The debug switch is static and outlives the test, so its value is kept here and put back at
    // the end.
    const bool before = GameConfig::logDebugEnabled();
    for (bool debug : {false, true}) {
        GameConfig::setDefaultLogDebug(debug);
        log.lines.clear();
        shoot(2);
        settle();
        long traces = std::count_if(log.lines.begin(), log.lines.end(), [](const RecordingLogSink::Line& l) {
            return l.text.find("pointer up") != std::string::npos;
        });
        EXPECT_EQ(traces, debug ? 1 : 0) << "debug log " << (debug ? "on" : "off");
    }
    GameConfig::setDefaultLogDebug(before);
}

TEST_F(BoardTest, ShotTravelsUpAnEmptyColumnInFourTenthsAndLandsInTheTopRow) {
    build();
    int readyPosts = 0;
    EventBus::Instance().RegisterEvent(
        EventName::BLOCK_READY,
        EventCallBack<BlockTemplate>(this, 1, [&](const BlockTemplate&) { ++readyPosts; }));
    shoot(2);
    ASSERT_EQ(blocks().size(), 1u);
    Block* b = blocks()[0];
    EXPECT_EQ(b->row, 6);
    EXPECT_EQ(b->column, 2);
    EXPECT_EQ(b->mNum, 2);
    // Rows are 215 apart, so row r sits at -645 + 215 x r. The shot already owns row 6 while it is
    // still drawn at the height of row 0, which is why row and position disagree until it arrives.
    EXPECT_EQ(b->rect().localPosition(), (Vec2{0, -645}));
    EXPECT_TRUE(b->isMoving);
    EXPECT_TRUE(board->hasMoving());
    EXPECT_FALSE(board->canClick);
    EXPECT_EQ(readyPosts, 1) << "the reserve number moves to ready once per placed shot";
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Shoot"});

    // The full travel of 0.4 s is 24 frames of 1/60 s: after 23 the block still moves, and one
    // more brings it to 645.
    frames(23);
    EXPECT_TRUE(b->isMoving);
    EXPECT_LT(b->rect().localPosition().y, 645);
    frames(1);
    EXPECT_FALSE(b->isMoving);
    EXPECT_FLOAT_EQ(b->rect().localPosition().y, 645);
    EXPECT_FALSE(board->canClick) << "the block looks at its neighbours one frame after arriving";
    frames(1);
    EXPECT_TRUE(board->canClick);
}

TEST_F(BoardTest, ShotIntoAColumnOfFiveLandsInRowOneAfterTwoSeventhsOfTheTravel) {
    // Rows 6 to 2 alternate 8 and 4, so no two stacked blocks match and the shot's 2 finds no
    // partner.
    build();
    for (int r = 6; r >= 2; --r)
        place(r, 3, r % 2 ? 4 : 8);
    shoot(3);
    Block* b = at(1, 3);
    ASSERT_NE(b, nullptr);
    // (1 + 1) x 0.4 / 7 s is 6.86 frames of 1/60 s.
    frames(6);
    EXPECT_TRUE(b->isMoving);
    frames(1);
    EXPECT_FALSE(b->isMoving);
    EXPECT_FLOAT_EQ(b->rect().localPosition().y, -430);
}

TEST_F(BoardTest, ShotIntoAFullColumnOnlyPlaysTheSound) {
    build();
    for (int r = 0; r < 7; ++r)
        place(r, 0, r % 2 ? 4 : 8);
    int readyPosts = 0;
    EventBus::Instance().RegisterEvent(
        EventName::BLOCK_READY,
        EventCallBack<BlockTemplate>(this, 1, [&](const BlockTemplate&) { ++readyPosts; }));
    // An unchanged pool size shows that no block was created and then hidden again for the refused
    // shot.
    const int pooled = poolSize();
    SoundMgr::takePlayedSounds();
    shoot(0);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Shoot"});
    EXPECT_EQ(blocks().size(), 7u);
    EXPECT_EQ(poolSize(), pooled);
    EXPECT_EQ(readyPosts, 0);
    EXPECT_TRUE(board->canClick);
    shoot(1);
    EXPECT_NE(at(6, 1), nullptr) << "the board stays ready for the next shot";
}

TEST_F(BoardTest, ReleaseBesideTheBoardFiresIntoTheNearestEdgeColumn) {
    build();
    // The press is over column 2 in both rounds, so landing in columns 0 and 4 proves that the
    // release position decides. The columns span 10 to 1070, which leaves x 2 and x 1079 just
    // outside.
    for (float x : {2.0f, 1079.0f}) {
        engine->input().press({columnX(2), 400});
        engine->input().release({x, 400});
        frames(1);
        settle();
    }
    EXPECT_EQ(picture(), "6,0:2 6,4:2 ");
}

TEST_F(BoardTest, NoShotWhileTheBoardIsBusy) {
    build();
    shoot(0);
    // The first block is still travelling, so this shot is dropped, not queued: after settling,
    // the count grows by one for the next shot alone.
    shoot(1);
    EXPECT_EQ(blocks().size(), 1u);
    settle();
    shoot(1);
    EXPECT_EQ(blocks().size(), 2u);
}

// ---- the aim guide ----

TEST_F(BoardTest, GuideShowsAfterFourTenthsOverTheLandingCellAndFollowsTheDrag) {
    build();
    GameObject* guide = board->mPromptObject;
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->activeSelf()) << "no guide after the first game";
    for (int r = 6; r >= 1; --r)
        place(r, 1, r % 2 ? 4 : 8);
    for (int r = 0; r < 7; ++r)
        place(r, 4, r % 2 ? 4 : 8);

    engine->input().press({columnX(2), 400});
    frames(24);
    EXPECT_FALSE(guide->activeSelf());
    frames(1);
    ASSERT_TRUE(guide->activeSelf());
    // The guide's y is the centre of the landing row plus 100, here 645 + 100. Its height is 215
    // for each row above row 0 plus 200, so an empty column gives 6 x 215 + 200 = 1490. With row 0
    // as the landing row, the same sums give -545 and 200.
    EXPECT_EQ(guide->rect().localPosition(), (Vec2{0, 745}));
    EXPECT_EQ(guide->rect().size(), (Vec2{200, 1490}));

    engine->input().move({columnX(1), 420});
    frames(1);
    EXPECT_EQ(guide->rect().localPosition(), (Vec2{-215, -545}));
    EXPECT_EQ(guide->rect().size(), (Vec2{200, 200}));

    engine->input().move({columnX(4), 420});
    frames(1);
    EXPECT_EQ(guide->rect().localPosition(), (Vec2{-215, -545})) << "a full column leaves the guide";
    // The column under the pointer is still tracked over a full column, even though the guide
    // stays where it was.
    EXPECT_EQ(board->mCurrentIndex, 4);

    engine->input().release({columnX(4), 420});
    frames(1);
    EXPECT_FALSE(guide->activeSelf());
}

TEST_F(BoardTest, QuickTapNeverShowsTheGuide) {
    build();
    engine->input().press({columnX(3), 400});
    frames(10);
    engine->input().release({columnX(3), 400});
    // The release comes 10 frames into the press, and these 40 frames run well past the 24-frame
    // delay, so a guide timer left running would be caught.
    for (int i = 0; i < 40; ++i) {
        frames(1);
        ASSERT_FALSE(board->mPromptObject->activeSelf()) << "frame " << i;
    }
}

TEST_F(BoardTest, FirstGameShowsTheGuideFromTheStart) {
    // The key has to go before build, because the first-game state is taken up while the board is
    // set up.
    prefs.deleteKey("FisrtTime");
    build();
    EXPECT_FALSE(gm->IsNotFirst);
    EXPECT_TRUE(board->mPromptObject->activeSelf());
}

// ---- settling ----

TEST_F(BoardTest, GapsCloseOneBlockAtATimeInChildOrder) {
    build();
    // A 2 lands between two 2s whose columns hold more blocks below.
    place(6, 1, 2);
    place(6, 3, 2);
    Block* left = place(5, 1, 32);
    Block* right = place(5, 3, 64);
    shoot(2);
    // The 24 frames of travel, one for the neighbour check and 24 for the merge must pass before
    // any gap may close.
    for (int i = 0; i < 24 + 1 + 24; ++i) {
        frames(1);
        ASSERT_FALSE(left->isMoving || right->isMoving) << "frame " << i;
    }
    // Three 2s meet at once, and the number doubles for each of the two neighbours taken in: 2, 4,
    // 8.
    EXPECT_EQ(at(6, 2)->mNum, 8);
    EXPECT_EQ(at(6, 1), nullptr);
    EXPECT_EQ(at(6, 3), nullptr);

    frames(1); // the merged 8 finds nothing: the first gap closes
    EXPECT_TRUE(left->isMoving);
    EXPECT_FALSE(right->isMoving);
    EXPECT_FALSE(board->canClick);
    frames(9); // a one-row rise is 0.15 s
    EXPECT_FALSE(left->isMoving);
    EXPECT_EQ(left->row, 6);
    EXPECT_FLOAT_EQ(left->rect().localPosition().y, 645);
    EXPECT_FALSE(right->isMoving) << "the second waits for the first's check";
    frames(1);
    EXPECT_TRUE(right->isMoving);
    // Nine frames for the one-row rise and one for the check that follows it, after which the
    // board opens again.
    frames(10);
    EXPECT_EQ(right->row, 6);
    EXPECT_TRUE(board->canClick);
    EXPECT_EQ(picture(), "6,1:32 6,2:8 6,3:64 ");
}

TEST_F(BoardTest, SettleWithTwoRaisableBlocksRaisesOnlyTheFirst) {
    build();
    Block* first = place(5, 0, 4);
    // This block has two empty rows above it, while the first has one. Both could rise, so the
    // test shows that checkAll starts a single rise and leaves the next to the check after it.
    Block* second = place(4, 4, 8);
    board->canClick = false; // as after a shot
    board->checkAll();
    EXPECT_TRUE(first->isMoving);
    EXPECT_FALSE(second->isMoving);
    settle();
    EXPECT_EQ(picture(), "6,0:4 6,4:8 ");
}

TEST_F(BoardTest, SettledShotOpensTheEnvelopeOnceEnoughMergesAccumulated) {
    build();
    // The count is static and is set by hand here. The first shot lands alone, so the count stays
    // at 4 when the board settles, one short of the 5 needed.
    GamePanel::mergeCount = 4;
    shoot(0);
    settle();
    EXPECT_TRUE(openedViews().empty()) << "4 merges are not enough";

    GamePanel::mergeCount = 5;
    SoundMgr::takePlayedSounds();
    // This 2 lands beside the 2 from the first shot and merges with it, which accounts for OnMerge
    // between the shot and envelope sounds.
    shoot(1);
    settle();
    EXPECT_EQ(openedViews(), std::vector<std::string>{"RedBagPanel"});
    EXPECT_TRUE(board->canClick);
    frames(2);
    EXPECT_TRUE(prefs.hasKey("MapData")) << "and the board is saved";
    EXPECT_EQ(GamePanel::mergeCount, 0) << "the shown envelope starts the count again";
    EXPECT_EQ(SoundMgr::takePlayedSounds(), (std::vector<std::string>{"Shoot", "OnMerge", "redCreate"}));
}

// The envelope opens once the merges since the last one reach the configured count: exactly
// at it, not one later.
TEST_F(BoardTest, EnvelopeOpensExactlyAtTheConfiguredMergeCount) {
    struct Case {
        const char* configured; // red_dialog_show; null: nothing stored, "5" applies
        int merges;
        bool opens;
    } cases[] = {
        {nullptr, 4, false}, {nullptr, 5, true}, {nullptr, 6, true}, {"3", 2, false},
        {"3", 3, true},      {"1", 0, false},    {"1", 1, true},     {"12", 12, true},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured ? c.configured : "none") + " with " + std::to_string(c.merges));
        if (c.configured)
            HttpDataManager::saveConfig(ConfigInfo{c.configured, "1"});
        else
            prefs.deleteKey("key_config");
        board->ReInit(); // the shot lands alone and merges nothing
        frames(1);
        // Set after ReInit and just before the shot, so the count tested is the one in the table,
        // whatever earlier cases left behind.
        GamePanel::mergeCount = c.merges;
        shoot(0);
        settle();
        EXPECT_EQ(openedViews().size(), c.opens ? 1u : 0u);
        if (!openedViews().empty()) {
            frames(1);
            UIManager::Instance().closeTopView();
            frames(1);
        }
    }
}

// Whichever block still travels, a block that finds nothing to merge leaves the shot to it.
TEST_F(BoardTest, MovingCheckLooksAtEveryBlock) {
    build();
    std::vector<Block*> list = {place(6, 0, 4), place(6, 1, 8), place(5, 0, 16), place(6, 3, 32)};
    // The round with -1 has no moving block and expects false. The others move the flag through
    // each list position, so a check that looks only at the first or last block would fail.
    for (int moving = -1; moving < int(list.size()); ++moving) {
        SCOPED_TRACE("moving block " + std::to_string(moving));
        for (int i = 0; i < int(list.size()); ++i)
            list[size_t(i)]->isMoving = i == moving;
        EXPECT_EQ(board->hasMoving(), moving >= 0);
    }
    for (Block* b : list)
        b->isMoving = false;
}

// After the hammer, the blocks below the gap rise one at a time; one that arrives while
// another still rises must not end the shot.
TEST_F(BoardTest, ArrivalWhileAnotherBlockRisesDoesNotEndTheShot) {
    build();
    place(6, 0, 4);
    place(5, 0, 8);
    Block* lower = place(4, 0, 16);
    Block* other = place(6, 1, 32);
    place(5, 1, 64);
    // Hiding the 8 leaves row 5 of column 0 empty with the 16 right below it, which is the gap
    // checkAll then closes.
    ObjectPoolManager::Instance()->UnSpawn(&at(5, 0)->gameObject());
    board->canClick = false;
    board->checkAll(); // the 16 rises into the gap
    ASSERT_TRUE(lower->isMoving);
    other->checkMm(); // finds nothing to merge while the 16 rises
    frames(2);
    EXPECT_FALSE(board->canClick) << "the shot is not over while a block rises";
    settle();
    EXPECT_EQ(picture(), "6,0:4 6,1:32 5,0:16 5,1:64 ");
}

TEST_F(BoardTest, FirstSettledShotOfAFirstGameOpensTheEnvelopeAndRemembersIt) {
    prefs.deleteKey("FisrtTime");
    build();
    shoot(0);
    settle();
    EXPECT_EQ(openedViews(), std::vector<std::string>{"RedBagPanel"});
    EXPECT_TRUE(gm->IsNotFirst);
    EXPECT_EQ(prefs.getInt("FisrtTime"), 1);
    frames(1); // shown, as the player sees it before closing it
    UIManager::Instance().closeTopView();
    frames(1);
    shoot(1);
    settle();
    EXPECT_TRUE(openedViews().empty());
}

TEST_F(BoardTest, ThirtyFifthBlockLosesTheGameAndStillSettles) {
    prefs.setString("MapData", "[]");
    build();
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (r != 0 || c != 4) place(r, c, (r + c) % 2 ? 4 : 8);
    // The 34 blocks form a checkerboard of 4s and 8s with only row 0 of column 4 free, so the last
    // 2 fills the board without a merge.
    shoot(4);
    EXPECT_EQ(at(0, 4)->mNum, 2);
    // Travel to row 0 takes (0 + 1) x 0.4 / 7 s, or 3.43 frames, so the block arrives in the
    // fourth and is checked in the fifth.
    frames(4 + 1);
    EXPECT_EQ(openedViews(), std::vector<std::string>{"LosePanel"});
    EXPECT_TRUE(board->canClick);
    frames(35);
    EXPECT_FALSE(prefs.hasKey("MapData")) << "a full board is not kept";
}

TEST_F(BoardTest, WhileABlockTravelsAnotherWithoutMatchesDoesNothingMore) {
    build();
    Block* resting = place(6, 0, 4);
    shoot(3);
    resting->checkMm();
    frames(2);
    EXPECT_FALSE(board->canClick);
    EXPECT_TRUE(openedViews().empty());
    settle();
}

// ---- restoring and clearing ----

TEST_F(BoardTest, RestoresTheSavedBoardAndRecordsItsHighestNumber) {
    prefs.setString("MapData", R"([{"Num":4,"Row":6,"Column":0,"HaveCoin":false},)"
                               R"({"Num":32,"Row":6,"Column":1,"HaveCoin":true},)"
                               R"({"Num":8,"Row":5,"Column":1,"HaveCoin":false}])");
    build();
    EXPECT_EQ(picture(), "6,0:4 6,1:32 5,1:8 ");
    EXPECT_TRUE(at(6, 1)->mCoin->activeSelf());
    EXPECT_FALSE(at(6, 0)->mCoin->activeSelf());
    // Column 1 is one step of 215 left of the centre column, and row 5 is at -645 + 5 x 215 = 430.
    // Restored blocks appear in place without travelling.
    EXPECT_EQ(at(5, 1)->rect().localPosition(), (Vec2{-215, 430}));
    EXPECT_FALSE(at(5, 1)->isMoving);
    EXPECT_EQ(gm->maxNumInScene(), 32);
    EXPECT_EQ(at(6, 1)->mNumText->text, "32");
}

TEST_F(BoardTest, RestoringSmallNumbersOrNothingNeverLowersTheRecord) {
    prefs.setString("MapData", R"([{"Num":2,"Row":6,"Column":0,"HaveCoin":false},)"
                               R"({"Num":4,"Row":6,"Column":1,"HaveCoin":false}])");
    build();
    EXPECT_EQ(gm->maxNumInScene(), 16);
}

TEST_F(BoardTest, NoSavedBoardLeavesTheRecordUntouched) {
    GameManager::Instance()->setMaxNumInScene(64);
    build();
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(gm->maxNumInScene(), 64);
}

TEST_F(BoardTest, DamagedSavedBoardNeverOverlapsBlocks) {
    // Two in one cell, one outside, and a gap under the top of column 0.
    prefs.setString("MapData", R"([{"Num":4,"Row":6,"Column":0,"HaveCoin":false},)"
                               R"({"Num":8,"Row":6,"Column":0,"HaveCoin":true},)"
                               R"({"Num":16,"Row":9,"Column":7,"HaveCoin":false},)"
                               R"({"Num":64,"Row":3,"Column":0,"HaveCoin":false}])");
    build();
    // The first entry for a cell wins, so the 8 is dropped, as is the block at row 9, column 7.
    // The 64 saved in row 3 closes up to row 5, which makes row 4 the landing cell for the next
    // shot.
    EXPECT_EQ(picture(), "6,0:4 5,0:64 ");
    shoot(0);
    settle();
    EXPECT_EQ(picture(), "6,0:4 5,0:64 4,0:2 ");
}

TEST_F(BoardTest, NewGameEmptiesTheBoardIntoThePoolAndReusesIt) {
    build();
    place(6, 0, 4);
    place(6, 1, 8);
    const int pooled = poolSize();
    board->ReInit();
    EXPECT_TRUE(blocks().empty());
    for (Block* b : {board->createBlock(2, 6, 2), board->createBlock(3, 6, 4)})
        EXPECT_EQ(b->row, 6);
    // Two blocks were released and two are asked for, so an unchanged pool size means both came
    // from the hidden ones.
    EXPECT_EQ(poolSize(), pooled);
}

TEST_F(BoardTest, NewGameInTheMiddleOfAMergeLeavesTheBoardReady) {
    build();
    place(6, 0, 2);
    shoot(1);
    // The sum is 24 frames of travel, one for the check and 10 of the 24 the merge takes.
    frames(24 + 1 + 10); // the pair is half way through its merge
    ASSERT_FALSE(board->canClick);
    board->ReInit();
    EXPECT_TRUE(board->canClick);
    // Long enough for the interrupted merge to have finished, so a tween or callback that survived
    // ReInit would show up as a block or an active tween.
    frames(60);
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(engine->tweens().activeCount(), 0u);
    shoot(2);
    settle();
    EXPECT_EQ(picture(), "6,2:2 ");
}

TEST_F(BoardTest, ItemModeStopsShootingUntilHandlersReturn) {
    build();
    board->removeShootClickEvent();
    shoot(0);
    EXPECT_TRUE(blocks().empty());
    board->addShootClickEvent();
    shoot(0);
    EXPECT_EQ(blocks().size(), 1u);
}

} // namespace
} // namespace km::test
