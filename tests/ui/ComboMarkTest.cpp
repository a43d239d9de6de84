/*
 * Drives a ComboMark through the events it listens to and checks when it appears, what it says and
 * when it goes. A posted BLOCK_READY stands for a shot and begins a new chain; each score added
 * through DataManager after it counts as one merge. From the third merge on, the mark shows the
 * chain's length and the sum it earned, rises and fades.
 */
#include "ui/ComboMark.h"

#include "UiFixture.h"
#include "economy/DataManager.h"

namespace km::test {
namespace {

class ComboMarkTest : public UiTest {
protected:
    ComboMarkTest() {
        GameObject* o = UiAssets::instantiateText(
            R"({"name": "ComboMark", "components": [{"type": "ComboMark",
                  "fields": {"mText": "ComboText", "mScore": "ComboScore"}}],
                "children": [{"name": "ComboText", "components": [{"type": "Text"}]},
                             {"name": "ComboScore", "pos": [0, 300], "components": [{"type": "Text"}]}]})",
            canvas);
        mark = o->getComponent<ComboMark>();
    }
    void shot() { EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_READY, BlockTemplate{}); }
    bool shown() const { return mark->mText->gameObject().activeSelf(); }
    float scoreY() const { return mark->mScore->gameObject().rect().anchoredPosition.y; }
    ComboMark* mark = nullptr;
};

TEST_F(ComboMarkTest, AChainOfThreeOrMoreShowsTheMarkAndTheScoreItEarnedRising) {
    ASSERT_NE(mark, nullptr);
    shot();
    DataManager::addCurrentScore(8);
    DataManager::addCurrentScore(12);
    EXPECT_FALSE(shown()) << "two merges are no combo";
    DataManager::addCurrentScore(20);
    ASSERT_TRUE(shown());
    EXPECT_EQ(mark->mText->text, "连击 ×3");
    // The sum covers the whole chain, the two merges before the mark appeared included: 8 + 12 +
    // 20 = 40. The next merge of 8 makes it 48.
    EXPECT_EQ(mark->mScore->text, "+40");
    EXPECT_FLOAT_EQ(scoreY(), 300);
    frames(27); // 0.45 s
    EXPECT_GT(scoreY(), 300 + ComboMark::RISE * 0.5f);
    EXPECT_LT(mark->mScore->color.a, 1);
    DataManager::addCurrentScore(8);
    EXPECT_EQ(mark->mText->text, "连击 ×4");
    EXPECT_EQ(mark->mScore->text, "+48");
    EXPECT_FLOAT_EQ(scoreY(), 300) << "a longer chain rises anew";
    // The cast cuts off a part of a frame, so one frame is added to be past the end at 60 frames a
    // second.
    frames(int(ComboMark::SHOW_SECONDS * 60) + 1);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(mark->mScore->gameObject().activeSelf());
}

TEST_F(ComboMarkTest, EachShotCountsAfreshAndANewGameCountsNothingBefore) {
    shot();
    DataManager::addCurrentScore(8);
    DataManager::addCurrentScore(8);
    shot();
    DataManager::addCurrentScore(8);
    EXPECT_FALSE(shown()) << "merges of the last shot do not count";
    // The reset must clear the chain too. If the 8 before it still counted, the second 8 after it
    // would be the third merge and show the mark; as it is, "+24" is 3 x 8 from the new game
    // alone.
    DataManager::resetCurrentScore();
    DataManager::addCurrentScore(8);
    DataManager::addCurrentScore(8);
    EXPECT_FALSE(shown()) << "a new game's score starting over is no merge";
    DataManager::addCurrentScore(8);
    EXPECT_TRUE(shown());
    EXPECT_EQ(mark->mScore->text, "+24");
}

TEST_F(ComboMarkTest, ADestroyedMarkLeavesTheBus) {
    ASSERT_NE(mark, nullptr);
    mark->gameObject().destroy();
    frames(1);
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::CURRENT_SCORE_CHANGE), 0u) << "it leaves the bus";
}

} // namespace
} // namespace km::test
