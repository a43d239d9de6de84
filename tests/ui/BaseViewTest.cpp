/*
 * Opens a small scene through the UIManager and checks how a BaseView finds its children by name
 * and ties its buttons to handlers. The fixture registers the view class and its asset first, then
 * opens the scene and runs one frame, so a test begins with a view that has started. Clicks go in
 * through the engine's input, Input::click or the view's own OnClick; a handler they reach adds a
 * line to the view's click list. The tests compare that list, the sounds played and the logged
 * warnings and errors.
 */
#include "ui/BaseView.h"

#include "UiFixture.h"

namespace km::test {
namespace {

// Buttons: "BtnPlain" carries a button of its own, "BtnEtx" none, "BtnHidden" sits under an
// inactive parent, "BtnOrphan" has no handler, and DoAbsent has no button. Two children are
// both named "Label".
class BindingView : public BaseView<BindingView> {
public:
    static constexpr const char* CLASS_NAME = "BindingView";
    static const HandlerTable<BindingView>& handlers() {
        // The name on the left is what ties a row to its button, "DoPlain" to "BtnPlain". DoAbsent
        // borrows DoHidden's function, since it is there only for a name whose button the asset
        // lacks.
        static const HandlerTable<BindingView> table{{"DoPlain", &BindingView::DoPlain},
                                                     {"DoEtx", &BindingView::DoEtx},
                                                     {"DoHidden", &BindingView::DoHidden},
                                                     {"DoAbsent", &BindingView::DoHidden}};
        return table;
    }
    void DoPlain(GameObject& target) { clicks.push_back("Plain:" + target.name()); }
    // This handler takes a pointer and the others a reference, so the table is tried with both
    // forms. A null target would show up in the list as "Etx:null".
    void DoEtx(GameObject* target) { clicks.push_back("Etx:" + (target ? target->name() : "null")); }
    void DoHidden(GameObject&) { clicks.push_back("Hidden"); }

    // The size is recorded at this very moment, so a test can tell that the index was full before
    // OnStart ran, not merely some time later.
    void OnStart() override { startedWithIndex = mAllTransforms.size(); }
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::SCENES; }

    std::vector<std::string> clicks;
    size_t startedWithIndex = 0;
};

class BaseViewTest : public UiTest {
protected:
    // The class and the asset must be registered before openScenes, which looks both up by name.
    // The frame after it lets the view start; without it the index and the buttons could not be
    // relied on.
    BaseViewTest() {
        makeSoundMgr();
        BehaviourRegistry::add<BindingView>("BindingView");
        Resources::putMemoryAsset("Scenes/BindingView", R"({"name": "BindingView",
            "anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0],
            "children": [
              {"name": "BtnPlain", "pos": [-300, 0], "size": [200, 100],
               "components": [{"type": "Image"}, {"type": "Button"}],
               "children": [{"name": "Label", "components": [{"type": "Text", "text": "first"}]}]},
              {"name": "BtnEtx", "pos": [300, 0], "size": [200, 100], "components": [{"type": "Image"}]},
              {"name": "Box", "active": false, "children": [
                 {"name": "BtnHidden", "components": [{"type": "Image"}]},
                 {"name": "Label", "components": [{"type": "Text", "text": "second"}]}]},
              {"name": "BtnOrphan", "pos": [0, -400], "components": [{"type": "Image"}]},
              {"name": "NotAButton", "components": [{"type": "Image"}]}
            ]})");
        UIManager::Instance().openScenes("BindingView");
        frames(1);
        view = layer("scenes")->child(0)->getComponent<BindingView>();
    }

    // A real press and release on the element's centre, dispatched on the next frame.
    void tap(GameObject& target) {
        Vec2 at = target.rect().worldPosition();
        engine->input().press(at);
        engine->input().release(at);
        frames(1);
    }

    BindingView* view = nullptr;
};

TEST_F(BaseViewTest, IndexesEveryChildInTreeOrderBeforeOnStartAndWarnsOncePerDuplicate) {
    ASSERT_NE(view, nullptr);
    // Nine objects carry eight names: BindingView, BtnPlain, Label, BtnEtx, Box, BtnHidden,
    // BtnOrphan and NotAButton. The second Label adds no entry, while Box and what lies under it
    // count although Box is inactive.
    EXPECT_EQ(view->startedWithIndex, 8u) << "the root and every other name; the duplicate adds none";
    // The Label under BtnPlain comes before the one under Box in the tree, and the first one found
    // keeps the name.
    EXPECT_EQ(view->getTransformWithName("Label").getComponent<Text>()->text, "first");
    EXPECT_EQ(&view->getTransformWithName("BindingView"), &view->gameObject());
    EXPECT_EQ(warningsContaining("There are objects with the same name in this panel"), 1u);
    try {
        view->getTransformWithName("Missing");
        FAIL() << "no error for a missing child";
    } catch (const ViewError& e) {
        // The exception names the view, not the child that was asked for; the child's name is in
        // the error line checked next.
        EXPECT_STREQ(e.what(), "There is no such object in this panel>>>>BindingView");
    }
    EXPECT_EQ(
        errorsContaining("UI asset Scenes/BindingView: no element named \"Missing\" under \"BindingView\""),
        1u)
        << "a line beside the message names the file and the element";
}

// The expected button name is the handler's with "Do" exchanged for "Btn". Only DoAbsent may be
// reported: BtnHidden exists under an inactive parent, so a search that skipped inactive children
// would log a second line.
TEST_F(BaseViewTest, AHandlerWhoseButtonTheAssetLacksIsNamedOnce) {
    EXPECT_EQ(errorsContaining("UI asset Scenes/BindingView: no button named \"BtnAbsent\" under "
                               "\"BindingView\", so DoAbsent cannot be pressed"),
              1u);
    EXPECT_EQ(errorsContaining("no button named"), 1u) << "the hidden button counts as there";
}

TEST_F(BaseViewTest, ButtonsReachTheirHandlerByNameWithTheClickSound) {
    tap(view->getTransformWithName("BtnPlain"));
    tap(view->getTransformWithName("BtnEtx"));
    // Box is inactive, so this click is given straight to the object instead of being pressed on
    // the screen.
    Input::click(view->getTransformWithName("BtnHidden"));
    EXPECT_EQ(view->clicks, (std::vector<std::string>{"Plain:BtnPlain", "Etx:BtnEtx", "Hidden"}));
    EXPECT_EQ(SoundMgr::takePlayedSounds(), (std::vector<std::string>{"Click", "Click", "Click"}));
    EXPECT_EQ(playedClips(), (std::vector<std::string>{"Click", "Click", "Click"}));
}

TEST_F(BaseViewTest, AButtonWithoutAHandlerOnlyClicksAndOtherNamesAreNotBound) {
    GameObject& orphan = view->getTransformWithName("BtnOrphan");
    // The asset gives BtnOrphan an Image only. Its name alone earns it a ButtonEtx, handler or
    // not, while NotAButton stays without any button.
    EXPECT_NE(orphan.getComponent<ButtonEtx>(), nullptr);
    EXPECT_EQ(view->getTransformWithName("NotAButton").getComponent<Button>(), nullptr);
    tap(orphan);
    EXPECT_TRUE(view->clicks.empty());
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Click"});
}

// Both pairs of taps are one frame apart. The Button from the asset passes both on, the attached
// ButtonEtx drops the second as too soon. The 30 frames between the pairs keep the first pair from
// affecting the second.
TEST_F(BaseViewTest, AQuickDoubleClickReachesAnOwnButtonTwiceButAnAttachedOneOnce) {
    GameObject& plain = view->getTransformWithName("BtnPlain");
    GameObject& etx = view->getTransformWithName("BtnEtx");
    EXPECT_EQ(plain.getComponent<ButtonEtx>(), nullptr) << "an own button keeps its kind";
    tap(plain);
    tap(plain);
    frames(30);
    tap(etx);
    tap(etx);
    EXPECT_EQ(view->clicks, (std::vector<std::string>{"Plain:BtnPlain", "Plain:BtnPlain", "Etx:BtnEtx"}));
}

TEST_F(BaseViewTest, AClickOnAnElementWithoutBtnInItsNameIsIgnored) {
    // NotAButton has no button, so OnClick is called directly to reach the view's own check of the
    // name, which stops before the sound as well as before the handlers.
    view->OnClick(view->getTransformWithName("NotAButton"));
    EXPECT_TRUE(SoundMgr::takePlayedSounds().empty());
    EXPECT_TRUE(view->clicks.empty());
}

} // namespace
} // namespace km::test
