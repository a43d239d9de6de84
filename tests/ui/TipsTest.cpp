/*
 * Steps the toast through its run frame by frame, checking text, position and transparency, and
 * then checks where it hangs and what it covers. Init() sets the message, puts the toast back at
 * StartPos with a transparent background and starts the run over, even when another one is still
 * going. The toast is a single reused object, so what the end of one run clears has to be set
 * again by the next. The last tests open the real game screen and compare world boxes of the toast
 * and the buttons.
 */
#include "ui/Tips.h"

#include "GameScreenFixture.h"
#include "gameplay/Block.h"

namespace km::test {
namespace {

// The shipped toast asset: ShowTime 0.3, ContinueTime 1, HideTime 0.5.
class TipsTest : public UiTest {
protected:
    // bg stays null when the toast could not be made, so the first test can report that instead of
    // crashing here. The other tests use both pointers unchecked.
    TipsTest() {
        tips = Tips::Instance();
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
    // If the toast followed game time, a quarter of the speed would stretch its 1.5 s to 6 s, or
    // 360 frames. Being gone after 90 shows that it does not.
    engine->setTimeScale(0.25);
    tips->Init("道具不足");
    EXPECT_EQ(tips->text->text, "道具不足");
    EXPECT_TRUE(showing());
    EXPECT_EQ(tips->rect().anchoredPosition, tips->StartPos);
    EXPECT_FLOAT_EQ(bg->color.a, 0);
    frames(18); // 0.3 s
    EXPECT_FLOAT_EQ(bg->color.a, 1);
    EXPECT_LT(tips->text->color.a, 1) << "the text fades in over HideTime";
    // ContinueTime counts from Init(), not from the end of the fade-in. Leaving starts at frame 60
    // and takes HideTime, so the end is at 1 + 0.5 = 1.5 s and not at 0.3 + 1 + 0.5 = 1.8 s.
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
    // The first toast has 30 of its 90 frames left at this point.
    frames(60);
    tips->Init("second");
    EXPECT_EQ(tips->rect().anchoredPosition, tips->StartPos);
    EXPECT_FLOAT_EQ(bg->color.a, 0);
    frames(60); // the first one's end would have hidden it half a second ago
    EXPECT_TRUE(showing());
    EXPECT_EQ(tips->text->text, "second");
    EXPECT_EQ(Tips::lastText(), std::optional<std::string>("second"));
    frames(30);
    EXPECT_FALSE(showing());
}

TEST_F(TipsTest, EveryToastWearsTheAssetsOutline) {
    // Read before any toast has run, because the end of a run leaves the outline at alpha 0. The
    // first message would pass even if Init() never restored the outline; the second and third
    // would not.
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
    // The fixture already made a toast without this parent. It has to be gone, which takes a
    // frame, before Instance() makes a new one under the screen.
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
    // The provider refers to a local variable, so it is removed before that goes out of scope.
    PrefabSingletonHost::setParentProvider(nullptr);
}

TEST_F(GameScreenTest, TheGameScreenHostsTheToast) {
    GameScenes& s = open();
    Tips* tips = Tips::Instance();
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->gameObject().parent(), &s.gameObject());
}

// The world rect of an element, as the smallest box around its corners.
struct Box {
    float x0, y0, x1, y1;
    // The comparisons are strict, so boxes that only share an edge do not overlap: one ending at y
    // 100 and one starting at y 100 are fine.
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
Box boxOf(const GameObject& o) {
    const RectTransform& r = o.rect();
    const Affine m = r.localToWorld();
    const Vec2 lo = r.rectMin(), size = r.size();
    // Starts inside out, so that the first corner replaces all four bounds.
    Box b{1e9f, 1e9f, -1e9f, -1e9f};
    for (Vec2 c :
         {lo, Vec2{lo.x + size.x, lo.y}, Vec2{lo.x, lo.y + size.y}, Vec2{lo.x + size.x, lo.y + size.y}}) {
        const Vec2 w = m.apply(c);
        b = {std::min(b.x0, w.x), std::min(b.y0, w.y), std::max(b.x1, w.x), std::max(b.y1, w.y)};
    }
    return b;
}

// Collects the buttons that can be pressed now. A hidden object or a Block is skipped together
// with everything below it, while a button's own children are still searched.
void buttonsUnder(GameObject& o, std::vector<GameObject*>& out) {
    if (!o.activeSelf() || o.getComponent<Block>()) return;
    if (auto* b = o.getComponent<Button>(); b && b->enabled() && b->interactable) out.push_back(&o);
    for (size_t i = 0; i < o.childCount(); ++i)
        buttonsUnder(*o.child(i), out);
}

// Wherever it shows, from where it appears to where it drifts, the toast covers no button:
// on the game screen and on each panel a toast can be raised from.
TEST_F(GameScreenTest, AToastCoversNoButtonOnAnyScreen) {
    open();
    Tips* tips = Tips::Instance();
    ASSERT_NE(tips, nullptr);
    for (const char* panel : {"", "RedBagPanel", "WithDrawPanel", "LosePanel"}) {
        SCOPED_TRACE(panel);
        // The empty name stands for the game screen with no panel over it.
        if (*panel) {
            UIManager::Instance().openPanel(panel);
            frames(150); // past the envelope's 2 s wait for its close button
        }
        tips->Init("余额不足");
        std::vector<GameObject*> buttons;
        buttonsUnder(*canvas, buttons);
        ASSERT_FALSE(buttons.empty());
        // Only the two ends of the drift are tried. No frame runs inside this loop, so the toast's
        // own motion cannot overwrite the position set here.
        for (Vec2 at : {tips->StartPos, tips->EndPos}) {
            tips->rect().anchoredPosition = at;
            const Box toast = boxOf(tips->Bg->gameObject());
            for (GameObject* b : buttons)
                EXPECT_FALSE(toast.overlaps(boxOf(*b)))
                    << b->name() << " under the toast at y " << at.y << ": " << boxOf(*b).y0 << " to "
                    << boxOf(*b).y1 << ", the toast " << toast.y0 << " to " << toast.y1;
        }
        if (*panel) UIManager::Instance().closeTopView();
        frames(2);
    }
}

} // namespace
} // namespace km::test
