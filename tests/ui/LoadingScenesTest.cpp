/*
 * Runs the loading screen at 1/60 s a frame and checks that its bar moves in quarter steps and
 * that the game screen replaces it on the fourth. That last fill goes away with the screen in the
 * same frame, so a probe on the bar copies it out on destruction.
 */
#include "ui/LoadingScenes.h"

#include "GameScreenFixture.h"

namespace km::test {
namespace {

// Notes the bar's fill when the bar goes away with its screen.
struct FillAtDestroy : Behaviour {
    Image* bar = nullptr;
    float* out = nullptr;
    void onDestroy() override { *out = bar->fillAmount; }
};

using LoadingScenesTest = GameScreenTest;

TEST_F(LoadingScenesTest, FillsInFourHalfSecondStepsThenOpensTheGameScreenOnceAndGoes) {
    UIManager& ui = UIManager::Instance();
    ui.openScenes("LoadingScenes");
    frames(1); // the screen starts
    auto* loading = layer("scenes")->child(0)->getComponent<LoadingScenes>();
    ASSERT_NE(loading, nullptr);
    Image* bar = loading->gameObject().findChild("loaded")->getComponent<Image>();
    ASSERT_EQ(bar, loading->mLoadingImage);
    float fillAtEnd = -1;
    auto& probe = bar->gameObject().addComponent<FillAtDestroy>();
    probe.bar = bar;
    probe.out = &fillAtEnd;
    Weak<GameObject> loadingObject(&loading->gameObject());

    EXPECT_FLOAT_EQ(bar->fillAmount, 0);
    for (float expected : {0.25f, 0.5f, 0.75f}) {
        // After 29 frames the half second is not yet over and the bar still shows the previous
        // step; the 30th moves it, say from 0.25 to 0.5.
        frames(29);
        EXPECT_FLOAT_EQ(bar->fillAmount, expected - 0.25f);
        frames(1);
        EXPECT_FLOAT_EQ(bar->fillAmount, expected);
        EXPECT_EQ(ui.viewNames(), std::vector<std::string>{"LoadingScenes"});
    }
    frames(29);
    EXPECT_EQ(ui.viewNames(), std::vector<std::string>{"LoadingScenes"});
    frames(1);
    EXPECT_EQ(ui.viewNames(), std::vector<std::string>{"GameScenes"})
        << "opened on the step that fills the bar";
    EXPECT_FALSE(loadingObject.alive());
    EXPECT_FLOAT_EQ(fillAtEnd, 1.0f);

    // Three more seconds would show a step timer that outlived its screen.
    frames(180);
    EXPECT_EQ(ui.viewNames(), std::vector<std::string>{"GameScenes"});
    ASSERT_EQ(layer("scenes")->childCount(), 1u);
    EXPECT_EQ(layer("scenes")->child(0)->name(), "GameScenes");
}

} // namespace
} // namespace km::test
