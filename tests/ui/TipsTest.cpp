/*
 * Checks the toast's timeline, its reuse and where it is placed. One instance serves every
 * message: Init restarts the sequence from StartPos with a clear background, and the end of the
 * sequence hides the background and resets position and colours. Times are counted in frames of
 * 1/60 s, so a whole toast of ContinueTime plus HideTime lasts 90 frames.
 */
#include "ui/Tips.h"

#include "GameScreenFixture.h"

namespace km::test {
namespace {

// The shipped toast asset: ShowTime 0.3, ContinueTime 1, HideTime 0.5.
class TipsTest : public UiTest {
protected:
    TipsTest() {
        tips = Tips::Instance();
        // Guarded so that a toast that failed to load is reported by the first test's assertion
        // and not by a crash here.
        bg = tips ? tips->Bg : nullptr;
    }
    bool showing() const { return bg->gameObject().activeSelf(); }
    Tips* tips = nullptr;
    Image* bg = nullptr;
};

TEST_F(TipsTest, ShipsWithItsPartsAndTimings) {
    ASSERT_NE(tips, nullptr);
    ASSERT_NE(tips->text, nullptr);
    ASSERT_NE(bg, nullptr);
    EXPECT_TRUE(tips->text->hasOutline);
    EXPECT_FLOAT_EQ(tips->ShowTime, 0.3f);
    EXPECT_FLOAT_EQ(tips->ContinueTime, 1.0f);
    EXPECT_FLOAT_EQ(tips->HideTime, 0.5f);
    EXPECT_FALSE(showing());
    EXPECT_EQ(Tips::Instance(), tips) << "made once, then reused";
}

TEST_F(TipsTest, RunsOnRealTimeAndIsGoneOneAndAHalfSecondsLater) {
    // On scaled time the 90 frames below would count as only 0.375 s and the toast would still be
    // up.
    engine->setTimeScale(0.25);
    tips->Init("道具不足");
    EXPECT_EQ(tips->text->text, "道具不足");
    EXPECT_TRUE(showing());
    EXPECT_EQ(tips->rect().anchoredPosition, tips->StartPos);
    EXPECT_FLOAT_EQ(bg->color.a, 0);
    frames(18); // 0.3 s
    EXPECT_FLOAT_EQ(bg->color.a, 1);
    // At 0.3 s of a 0.5 s fade the text is still partly clear while the background is already
    // full.
    EXPECT_LT(tips->text->color.a, 1) << "the text fades in over HideTime";
    frames(42); // 1.0 s: leaving starts
    EXPECT_FLOAT_EQ(tips->text->color.a, 1);
    frames(29);
    EXPECT_TRUE(showing());
    EXPECT_GT(tips->rect().anchoredPosition.y, tips->StartPos.y);
    frames(1); // 1.5 s
    EXPECT_FALSE(showing());
    EXPECT_EQ(tips->rect().anchoredPosition, tips->StartPos);
    EXPECT_EQ(bg->color, Color::white().withAlpha(0));
    EXPECT_EQ(tips->text->color, Color::white().withAlpha(0));
    EXPECT_EQ(tips->text->outlineColor, Color::white().withAlpha(0));
    EXPECT_FALSE(tips->mSequence.alive());
}

TEST_F(TipsTest, ASecondToastCutsTheFirstOffAndRunsItsFullTime) {
    tips->Init("first");
    frames(60);
    tips->Init("second");
    EXPECT_EQ(tips->rect().anchoredPosition, tips->StartPos);
    EXPECT_FLOAT_EQ(bg->color.a, 0);
    frames(60); // the first one's end would have hidden it half a second ago
    EXPECT_TRUE(showing());
    EXPECT_EQ(tips->text->text, "second");
    EXPECT_EQ(Tips::lastText(), std::optional<std::string>("second"));
    // Frame 90 of the second toast, counted from its own Init.
    frames(30);
    EXPECT_FALSE(showing());
}

TEST_F(TipsTest, EveryToastWearsTheAssetsOutline) {
    // Taken before the first Init, because the end of a toast leaves the text's outline fully
    // clear. Each Init has to bring this colour back; one that kept the current outline would pass
    // for "first" and fail for "second".
    const Color outline = tips->text->outlineColor;
    ASSERT_GT(outline.a, 0) << "the shipped toast is outlined";
    for (const char* message : {"first", "second", "third"}) {
        tips->Init(message);
        frames(30);
        EXPECT_EQ(tips->text->outlineColor, outline) << message;
        frames(60); // gone: the outline is cleared with the text
        ASSERT_FALSE(showing()) << message;
    }
}

TEST_F(TipsTest, LivesOnTheGameScreenAndDrawsAbovePanels) {
    // The fixture already made a toast, so it has to be gone before Instance() makes another under
    // the new parent.
    tips->gameObject().destroy();
    frames(1);
    GameObject& screen = engine->createObject("Screen", canvas);
    PrefabSingletonHost::setParentProvider([&] { return &screen; });
    Tips* made = Tips::Instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->gameObject().parent(), &screen);
    // Its messages also answer the panels (the withdraw panel's), which draw above the screen.
    ASSERT_NE(made->gameObject().getComponent<DrawOrderGroup>(), nullptr);
    EXPECT_GT(made->gameObject().getComponent<DrawOrderGroup>()->order, int(LayerType::PANEL));
    // The provider refers to a local variable, so it is taken out before that goes out of scope.
    PrefabSingletonHost::setParentProvider(nullptr);
}

// Here the parent comes from the real game screen, with no provider set by the test.
TEST_F(GameScreenTest, TheGameScreenHostsTheToast) {
    GameScenes& s = open();
    Tips* tips = Tips::Instance();
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->gameObject().parent(), &s.gameObject());
}

} // namespace
} // namespace km::test
