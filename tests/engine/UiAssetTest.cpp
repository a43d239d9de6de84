#include "engine/UiAsset.h"

#include "EngineFixture.h"
#include "engine/Components.h"
#include "platform/log.h"
#include "platform/resources.h"

namespace km::test {
namespace {

struct Widget : Behaviour {
    GameObject* label = nullptr;
    float speed = 0;
    bool awokeWithLabel = false;
    void bindFields(const FieldBinder& f) override {
        label = f.object("label");
        speed = f.number("speed", 1);
    }
    void awake() override { awokeWithLabel = label != nullptr; }
};

class UiAssetTest : public EngineTest {
protected:
    UiAssetTest() {
        BehaviourRegistry::add<Widget>("Widget");
        Log::setSink(&logs);
    }
    ~UiAssetTest() override {
        Log::setSink(nullptr);
        Resources::clearMemoryAssets();
        UiAssets::clearCache();
    }
    RecordingLogSink logs;
};

TEST_F(UiAssetTest, BuildsTreeBindsFieldsBeforeAwakeAndCopiesIndependently) {
    Resources::putMemoryAsset("Prefabs/Thing", R"({
        "name": "Thing", "size": [200, 100],
        "components": [{"type": "Widget", "fields": {"label": "Body/Label", "speed": 2.5}}],
        "children": [{"name": "Body", "layer": 8, "components": [{"type": "Image", "color": "#ff000080"}, {"type": "BoxShape"}],
                      "children": [{"name": "Label", "active": false, "components": [{"type": "Text", "text": "hi"}]}]}]})");
    GameObject* a = UiAssets::instantiate("Prefabs/Thing");
    GameObject* b = UiAssets::instantiate("Prefabs/Thing");
    ASSERT_TRUE(a && b);
    auto* w = a->getComponent<Widget>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->awokeWithLabel);
    EXPECT_FLOAT_EQ(w->speed, 2.5f);
    EXPECT_EQ(w->label, a->findPath("Body/Label"));
    EXPECT_FALSE(w->label->activeSelf());
    EXPECT_EQ(w->label->getComponent<Text>()->text, "hi");
    Image* img = a->findChild("Body")->getComponent<Image>();
    EXPECT_NEAR(img->color.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(a->findChild("Body")->layer, 8);
    EXPECT_NE(b->getComponent<Widget>()->label, w->label);
}

TEST_F(UiAssetTest, MissingOrMalformedAssetsGiveNullWithoutCrashing) {
    EXPECT_EQ(UiAssets::instantiate("Prefabs/Nope"), nullptr);
    Resources::putMemoryAsset("Prefabs/Bad", "{ not json");
    EXPECT_EQ(UiAssets::instantiate("Prefabs/Bad"), nullptr);
    EXPECT_FALSE(UiAssets::exists("Prefabs/Bad"));
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].level, LogLevel::Error);
    Resources::putMemoryAsset("Prefabs/Odd", R"({"name": "Odd", "components": [{"type": "NoSuchThing"}], "children": [7, null]})");
    GameObject* odd = UiAssets::instantiate("Prefabs/Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->childCount(), 0u);
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

TEST_F(UiAssetTest, NestedPrefabKeepsItsOwnFieldPathsAndTakesTheOuterLayout) {
    Resources::putMemoryAsset("Prefabs/Inner", R"({"name": "Inner", "pos": [1, 1],
        "components": [{"type": "Widget", "fields": {"label": "Label"}}],
        "children": [{"name": "Label"}]})");
    Resources::putMemoryAsset("Scenes/Outer", R"({"name": "Outer",
        "children": [{"name": "Label"}, {"prefab": "Prefabs/Inner", "name": "Board", "pos": [5, 6]}]})");
    GameObject* outer = UiAssets::instantiate("Scenes/Outer");
    ASSERT_NE(outer, nullptr);
    GameObject* board = outer->findChild("Board");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->rect().anchoredPosition, (Vec2{5, 6}));
    EXPECT_EQ(board->getComponent<Widget>()->label, board->findChild("Label"));
}

} // namespace
} // namespace km::test
