/*
 * Checks how the view manager stacks, parks and destroys views, using small views that log their
 * lifecycle calls to one shared journal. Opening a view pauses or stops the old ones at once,
 * while the new view's own calls come on the next frame; the tests therefore read the journal both
 * before and after frames(1). Closing a cached panel moves it to an inactive cache layer, closing
 * a plain one destroys it, and a scene view at the bottom stays. calls() empties the journal as it
 * reads, so a bare calls() discards the set-up's entries.
 */
#include "ui/UIManager.h"

#include "UiFixture.h"
#include "ui/BaseView.h"

#include <any>

namespace km::test {
namespace {

// Shared by all the view types and alive across tests, which is why the fixture clears it.
std::vector<std::string>& journal() {
    static std::vector<std::string> calls;
    return calls;
}

// A view that writes every lifecycle call it gets as "Name.Call".
template <class Self, LayerType LAYER, bool CACHE> class JournalView : public BaseView<Self> {
public:
    void OnStart() override { note("OnStart"); }
    void OnDataInit(const std::any& param) override {
        // any_cast throws when the parameter is absent or not an int, so the views opened without
        // one also show that this call is skipped for them.
        note("OnDataInit(" + std::to_string(std::any_cast<int>(param)) + ")");
    }
    void OnCacheShow() override { note("OnCacheShow"); }
    void OnResume() override { note("OnResume"); }
    void OnPause() override { note("OnPause"); }
    void OnStop() override { note("OnStop"); }
    bool isCache() const override { return CACHE; }
    LayerType GetLayerType() const override { return LAYER; }

private:
    // Uses the class's name and not the object's, so entries stay the same whatever the asset is
    // called.
    void note(const std::string& call) { journal().push_back(std::string(Self::CLASS_NAME) + "." + call); }
};

struct FirstScene : JournalView<FirstScene, LayerType::SCENES, false> {
    static constexpr const char* CLASS_NAME = "FirstScene";
};
struct SecondScene : JournalView<SecondScene, LayerType::SCENES, false> {
    static constexpr const char* CLASS_NAME = "SecondScene";
};
struct PlainPanel : JournalView<PlainPanel, LayerType::PANEL, false> {
    static constexpr const char* CLASS_NAME = "PlainPanel";
};
struct CachedPanel : JournalView<CachedPanel, LayerType::PANEL, true> {
    static constexpr const char* CLASS_NAME = "CachedPanel";
};

class UIManagerTest : public UiTest {
protected:
    UIManagerTest() {
        makeSoundMgr();
        BehaviourRegistry::add<FirstScene>("FirstScene");
        BehaviourRegistry::add<SecondScene>("SecondScene");
        BehaviourRegistry::add<PlainPanel>("PlainPanel");
        BehaviourRegistry::add<CachedPanel>("CachedPanel");
        // The folder follows from the layer: scene views load from "Scenes/", panels from
        // "Panel/". Asset and class share a name, which lets the manager find the class for an
        // asset that lists no components.
        for (const char* name : {"FirstScene", "SecondScene"})
            putAsset(std::string("Scenes/") + name, name);
        for (const char* name : {"PlainPanel", "CachedPanel"})
            putAsset(std::string("Panel/") + name, name);
        journal().clear();
    }

    static void putAsset(const std::string& path, const std::string& name) {
        // Anchors at opposite corners with zero extra size make the view fill its layer.
        Resources::putMemoryAsset(
            path, R"({"name": ")" + name + R"(", "anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]})");
    }

    // Journal entries since the last call.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        // Swapping with an empty vector returns the entries and clears the journal in one step.
        out.swap(journal());
        return out;
    }

    UIManager& ui = UIManager::Instance();
};

using Calls = std::vector<std::string>;

TEST_F(UIManagerTest, LayersAreMadeOnceInEnumOrderWithTheirDrawOrderAndTheRootSize) {
    ui.openScenes("FirstScene");
    ui.openPanel("PlainPanel");
    // All three layers exist, though only two have been used.
    ASSERT_EQ(canvas->childCount(), 3u);
    const char* names[] = {"scenes", "panel", "tip"};
    const int orders[] = {50, 100, 150};
    for (size_t i = 0; i < 3; ++i) {
        GameObject& layerObject = *canvas->child(i);
        EXPECT_EQ(layerObject.name(), names[i]);
        ASSERT_NE(layerObject.getComponent<DrawOrderGroup>(), nullptr);
        EXPECT_TRUE(layerObject.getComponent<DrawOrderGroup>()->overrideSorting);
        EXPECT_EQ(layerObject.getComponent<DrawOrderGroup>()->order, orders[i]);
        EXPECT_NE(layerObject.getComponent<HitTester>(), nullptr);
        EXPECT_EQ(layerObject.rect().size(), (Vec2{1080, 1920}));
        EXPECT_EQ(layerObject.rect().worldPosition(), (Vec2{540, 960}));
    }
    EXPECT_EQ(layer("scenes")->child(0)->name(), "FirstScene");
    EXPECT_EQ(layer("panel")->child(0)->name(), "PlainPanel");
}

TEST_F(UIManagerTest, ASceneViewClearsTheStackAndTheOldSceneIsPausedStoppedAndDestroyed) {
    ui.openScenes("FirstScene");
    EXPECT_EQ(calls(), Calls{}) << "nothing runs during the open";
    frames(1);
    EXPECT_EQ(calls(), (Calls{"FirstScene.OnStart", "FirstScene.OnResume"}));
    // Weak, since the object is expected to be destroyed further down.
    Weak<GameObject> first(layer("scenes")->child(0));

    ui.openScenes("SecondScene");
    // Pause and stop arrive during the open itself; the object is only gone a frame later.
    EXPECT_EQ(calls(), (Calls{"FirstScene.OnPause", "FirstScene.OnStop"}));
    EXPECT_EQ(ui.viewNames(), Calls{"SecondScene"});
    frames(1);
    EXPECT_FALSE(first.alive());
    EXPECT_EQ(calls(), (Calls{"SecondScene.OnStart", "SecondScene.OnResume"}))
        << "the start step runs before the deferred calls";
}

TEST_F(UIManagerTest, ParameterReachesOnDataInitBeforeResumeOneFrameLater) {
    ui.openScenes("FirstScene");
    frames(1);
    calls();
    ui.openView("PlainPanel", LayerType::PANEL, 7);
    // The view below is paused at once, before the panel has even started.
    EXPECT_EQ(calls(), Calls{"FirstScene.OnPause"});
    frames(1);
    EXPECT_EQ(calls(), (Calls{"PlainPanel.OnStart", "PlainPanel.OnDataInit(7)", "PlainPanel.OnResume"}));
}

TEST_F(UIManagerTest, OpeningTheViewOnTopAgainDoesNothingEvenInactiveOrByPartOfItsName) {
    ui.openScenes("FirstScene");
    ui.openPanel("PlainPanel");
    frames(1);
    calls();
    GameObject& panel = *layer("panel")->child(0);
    // Being on top is what counts, so an inactive top view is neither reopened nor shown again.
    panel.setActive(false);
    ui.openPanel("PlainPanel");
    ui.openPanel("Plain"); // no asset by that name: the top view's name contains it
    frames(2);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(layer("panel")->childCount(), 1u);
    EXPECT_EQ(ui.viewNames(), (Calls{"FirstScene", "PlainPanel"}));
}

TEST_F(UIManagerTest, ClosingACachedPanelParksItAndReopeningReusesItWithoutAnotherStart) {
    ui.openScenes("FirstScene");
    ui.openPanel("CachedPanel");
    frames(1);
    GameObject* panel = layer("panel")->child(0);
    calls();

    ui.closeTopView();
    // A cached panel gets OnPause and no OnStop, because it will be used again.
    EXPECT_EQ(calls(), (Calls{"CachedPanel.OnPause", "FirstScene.OnResume"}));
    ASSERT_NE(layer("cache"), nullptr);
    // The cache layer itself is inactive, which hides everything parked under it.
    EXPECT_FALSE(layer("cache")->activeSelf());
    EXPECT_EQ(panel->parent(), layer("cache"));
    EXPECT_FALSE(panel->activeInHierarchy());
    EXPECT_EQ(ui.viewNames(), Calls{"FirstScene"});

    ui.openPanel("CachedPanel");
    EXPECT_EQ(calls(), Calls{"FirstScene.OnPause"});
    EXPECT_EQ(panel->parent(), layer("panel"));
    EXPECT_TRUE(panel->activeInHierarchy());
    frames(1);
    // OnCacheShow takes the place of OnStart on a second showing.
    EXPECT_EQ(calls(), (Calls{"CachedPanel.OnCacheShow", "CachedPanel.OnResume"}));
    EXPECT_EQ(layer("panel")->childCount(), 1u) << "no second copy";
}

TEST_F(UIManagerTest, ReopeningAParkedPanelFromBelowAnotherKeepsOneEntryForIt) {
    ui.openScenes("FirstScene");
    ui.openPanel("CachedPanel");
    ui.closeTopView();
    ui.openPanel("CachedPanel");
    ui.openPanel("PlainPanel");
    // The panel is already in the stack below PlainPanel. It moves to the top instead of being
    // entered twice; a leftover entry would make the two closes below end on it and not on the
    // scene.
    ui.openPanel("CachedPanel");
    EXPECT_EQ(ui.viewNames(), (Calls{"FirstScene", "PlainPanel", "CachedPanel"}));
    frames(1);
    calls();
    ui.closeTopView();
    ui.closeTopView();
    // The first close gives the first two calls, the second close the other two.
    EXPECT_EQ(calls(), (Calls{"CachedPanel.OnPause", "PlainPanel.OnResume", "PlainPanel.OnStop",
                              "FirstScene.OnResume"}));
    EXPECT_EQ(ui.topView()->className(), std::string("FirstScene"));
}

TEST_F(UIManagerTest, CloseTopViewResumesASceneWithoutPoppingItAndIgnoresAnEmptyStack) {
    EXPECT_NO_THROW(ui.closeTopView());
    ui.openScenes("FirstScene");
    frames(1);
    calls();
    // The scene is the last view, so it stays in the stack and gets another OnResume, with no
    // OnPause before it.
    ui.closeTopView();
    EXPECT_EQ(calls(), Calls{"FirstScene.OnResume"});
    EXPECT_EQ(ui.viewNames(), Calls{"FirstScene"});
}

TEST_F(UIManagerTest, ClosingAPlainPanelStopsAndDestroysItAndResumesTheViewBelow) {
    ui.openScenes("FirstScene");
    ui.openPanel("PlainPanel");
    frames(1);
    Weak<GameObject> panel(layer("panel")->child(0));
    calls();
    ui.closeTopView();
    // A plain panel goes straight to OnStop without OnPause, unlike a cached one.
    EXPECT_EQ(calls(), (Calls{"PlainPanel.OnStop", "FirstScene.OnResume"}));
    frames(1);
    EXPECT_FALSE(panel.alive());
}

TEST_F(UIManagerTest, FailuresRaiseTheirFixedMessages) {
    // Returns the error's text, or "no error" if nothing was thrown. Any exception other than
    // ViewError passes through and fails the test.
    auto message = [&](auto&& action) -> std::string {
        try {
            action();
        } catch (const ViewError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { ui.openPanel("NoSuchPanel"); }), "找不到相应的预制体");
    // An asset under "Scenes/" exists for this name, but the tip layer loads none.
    EXPECT_EQ(message([&] { ui.openView("FirstScene", LayerType::TIP); }), "找不到相应的预制体");
    // The same name exists under "Scenes/", but the panel layer looks only in its own folder.
    EXPECT_EQ(message([&] { ui.createView("FirstScene", LayerType::PANEL); }), "找不到相应的预制体");
    Resources::putMemoryAsset("Panel/Unregistered", R"({"name": "Unregistered"})");
    // The asset loads but no class is registered by its name; only the failure is checked here,
    // not its wording.
    EXPECT_NE(message([&] { ui.openPanel("Unregistered"); }), "no error");

    UIManager::ResetForTests();
    // The manager looks for its root by name, so renaming it leaves none to find. The manager is
    // fetched anew because the fixture's reference was taken before the reset.
    canvas->setName("Root");
    EXPECT_EQ(message([&] { UIManager::Instance().openScenes("FirstScene"); }), "Canvas不存在");
}

TEST_F(UIManagerTest, AViewTheAssetCarriesIsUsedAsItIs) {
    Resources::putMemoryAsset("Panel/Carried",
                              R"({"name": "Carried", "components": [{"type": "PlainPanel"}]})");
    // "Carried" is not a registered class, so the view can only come from the asset's component,
    // and the count below shows that no second one was added.
    View* view = ui.createView("Carried", LayerType::PANEL);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->className(), "PlainPanel");
    std::vector<View*> views;
    view->gameObject().getComponents(views);
    EXPECT_EQ(views.size(), 1u);
}

TEST_F(UIManagerTest, ANewUiRootGetsNewLayers) {
    ui.openScenes("FirstScene");
    canvas->destroy();
    frames(1);
    // layer() searches under this pointer, so it must follow the new root. The manager's old
    // layers went away with the old root, and it has to build new ones here.
    canvas = &engine->createObject("Canvas");
    canvas->rect().sizeDelta = {1080, 1920};
    ui.openScenes("SecondScene");
    ASSERT_NE(layer("scenes"), nullptr);
    EXPECT_EQ(layer("scenes")->child(0)->name(), "SecondScene");
    EXPECT_EQ(ui.viewNames(), Calls{"SecondScene"});
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

TEST_F(UIManagerTest, APanelClosedBeforeItsShowCameRoundIsNotShownUntilOpenedAgain) {
    ui.openScenes("FirstScene");
    frames(1);
    ui.openPanel("CachedPanel");
    ui.closeTopView(); // the same frame: parked before it ever started
    // Drops what the open and close logged at once; only calls that come round later matter.
    calls();
    frames(2);
    for (const std::string& c : calls())
        EXPECT_EQ(c.rfind("CachedPanel.", 0), std::string::npos) << c;
    ui.openPanel("CachedPanel");
    frames(1);
    Calls seen = calls();
    // Only the presence of OnCacheShow and the final OnResume are pinned, as the panel had not
    // started before it was parked and may log OnStart here too.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "CachedPanel.OnCacheShow"), seen.end());
    EXPECT_EQ(seen.back(), "CachedPanel.OnResume");
}

} // namespace
} // namespace km::test
