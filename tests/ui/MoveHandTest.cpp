/*
 * Samples the hand's x at 1/60 s a frame. With Distance 300 and Time 1.0 it needs half a second to
 * reach 300, then a full second for each leg between 300 and -300.
 */
#include "ui/MoveHand.h"

#include "UiFixture.h"

namespace km::test {
namespace {

class MoveHandTest : public UiTest {
protected:
    MoveHandTest() {
        hand = UiAssets::instantiateText(
            R"({"name": "Shou", "components": [{"type": "MoveHand", "fields": {"Distance": 300, "Time": 1.0}}]})",
            canvas);
    }
    float x() const { return hand->rect().anchoredPosition.x; }
    GameObject* hand = nullptr;
};

TEST_F(MoveHandTest, SwingsOutInHalfATimeThenBackAndForthForever) {
    frames(30);
    EXPECT_FLOAT_EQ(x(), 300);
    frames(30);
    EXPECT_NEAR(x(), 0, 1e-3) << "linear: halfway after half a leg";
    frames(30);
    EXPECT_NEAR(x(), -300, 1e-3);
    frames(60);
    EXPECT_NEAR(x(), 300, 1e-3);
    // Ten whole legs end on the side they began.
    frames(600);
    EXPECT_NEAR(x(), 300, 1e-2);
}

TEST_F(MoveHandTest, HiddenItRestsAtTheCentreAndShownAgainItStartsAfresh) {
    // Halfway through a quarter of the way back, x is 150, so the zero below comes from hiding.
    frames(45);
    hand->setActive(false);
    EXPECT_FLOAT_EQ(x(), 0);
    frames(50);
    EXPECT_FLOAT_EQ(x(), 0) << "no swing goes on while hidden";
    hand->setActive(true);
    frames(30);
    EXPECT_FLOAT_EQ(x(), 300);
    frames(30);
    EXPECT_NEAR(x(), 0, 1e-3);
}

} // namespace
} // namespace km::test
