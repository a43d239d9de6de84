/*
 * Checks how JSON assets become object trees: field binding, nested prefabs, and the refusal of
 * bad numbers, malformed text and excessive nesting. A test puts JSON text under a path in the
 * memory assets, instantiates that path, then inspects the tree and the lines caught by the
 * recording log sink. Registered behaviours, memory assets, parsed assets and the log sink are
 * shared beyond a single test, so the fixture resets the last three. A test that replaces the text
 * under a path it has already used must clear the asset cache first.
 */
#include "engine/UiAsset.h"

#include "EngineFixture.h"
#include "engine/Components.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <functional>
#include <string>

namespace km::test {
namespace {

struct Widget : Behaviour {
    // Null until bindFields resolves the path given in the asset.
    GameObject* label = nullptr;
    float speed = 0;
    // Snapshot taken in awake, since looking at label later could not tell whether it was bound in
    // time.
    bool awokeWithLabel = false;
    void bindFields(const FieldBinder& f) override {
        label = f.object("label");
        // The second argument is the value used when the asset does not give the field.
        speed = f.number("speed", 1);
    }
    void awake() override { awokeWithLabel = label != nullptr; }
};

class UiAssetTest : public EngineTest {
protected:
    // The name passed here is what a component's "type" in the JSON must match.
    UiAssetTest() {
        BehaviourRegistry::add<Widget>("Widget");
        Log::setSink(&logs);
    }
    // This body runs before the logs member is destroyed, so the sink is detached while it still
    // exists. Clearing assets and cache keeps one test's prefabs from reaching the next.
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
    // A second copy from the same path, to show that the two trees share no objects.
    GameObject* b = UiAssets::instantiate("Prefabs/Thing");
    ASSERT_TRUE(a && b);
    auto* w = a->getComponent<Widget>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->awokeWithLabel);
    EXPECT_FLOAT_EQ(w->speed, 2.5f);
    // The path is relative to the object carrying the component, and it reaches Label although
    // that object is inactive.
    EXPECT_EQ(w->label, a->findPath("Body/Label"));
    EXPECT_FALSE(w->label->activeSelf());
    EXPECT_EQ(w->label->getComponent<Text>()->text, "hi");
    Image* img = a->findChild("Body")->getComponent<Image>();
    // The last two hex digits are alpha: 80 is 128 of 255.
    EXPECT_NEAR(img->color.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(a->findChild("Body")->layer, 8);
    // Each copy's field points into its own tree; a shared pointer here would let one copy change
    // the other.
    EXPECT_NE(b->getComponent<Widget>()->label, w->label);
}

TEST_F(UiAssetTest, MissingOrMalformedAssetsGiveNullWithoutCrashing) {
    EXPECT_EQ(UiAssets::instantiate("Prefabs/Nope"), nullptr);
    Resources::putMemoryAsset("Prefabs/Bad", "{ not json");
    EXPECT_EQ(UiAssets::instantiate("Prefabs/Bad"), nullptr);
    EXPECT_FALSE(UiAssets::exists("Prefabs/Bad"));
    // One error in total for the three calls above, so asking about the malformed asset again does
    // not add another.
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].level, LogLevel::Error);
    // The JSON is well formed but holds an unknown component type and children that are not
    // objects. Those are left out and the rest of the node is still built.
    Resources::putMemoryAsset(
        "Prefabs/Odd", R"({"name": "Odd", "components": [{"type": "NoSuchThing"}], "children": [7, null]})");
    GameObject* odd = UiAssets::instantiate("Prefabs/Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->childCount(), 0u);
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

TEST_F(UiAssetTest, NestedPrefabKeepsItsOwnFieldPathsAndTakesTheOuterLayout) {
    // Inner and Outer both have a child called Label, so a path resolved from the wrong root would
    // still find an object, just not the right one.
    Resources::putMemoryAsset("Prefabs/Inner", R"({"name": "Inner", "pos": [1, 1],
        "components": [{"type": "Widget", "fields": {"label": "Label"}}],
        "children": [{"name": "Label"}]})");
    // The node that names the prefab also gives a name and a position, which replace Inner's own
    // "Inner" and [1, 1].
    Resources::putMemoryAsset("Scenes/Outer", R"({"name": "Outer",
        "children": [{"name": "Label"}, {"prefab": "Prefabs/Inner", "name": "Board", "pos": [5, 6]}]})");
    GameObject* outer = UiAssets::instantiate("Scenes/Outer");
    ASSERT_NE(outer, nullptr);
    GameObject* board = outer->findChild("Board");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->rect().anchoredPosition, (Vec2{5, 6}));
    // Resolved from the prefab's root, not from Outer, whose Label is a different object.
    EXPECT_EQ(board->getComponent<Widget>()->label, board->findChild("Label"));
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

// The defaults differ from zero, so a refused field that keeps its default can be told from one
// that was zeroed.
struct Probed : Behaviour {
    float speed = 1;
    int count = 3;
    Vec2 at{7, 7};
    void bindFields(const FieldBinder& f) override {
        // The current value is passed as the fallback, which is how a refused number leaves the
        // field unchanged.
        speed = f.number("speed", speed);
        count = f.integer("count", count);
        at = f.vec2("at", at);
        // The result is not needed: the lookup is made so that a path naming no object is
        // reported.
        f.object("target");
    }
};

// A number its field cannot hold is refused with an error naming the asset and the field,
// and the field keeps its default; nothing is converted out of range.
TEST_F(UiAssetTest, NumbersOutOfRangeForTheirFieldAreRefusedByName) {
    BehaviourRegistry::add<Probed>("Probed");
    // One bad field per case: node is the asset text, field a fragment the error must contain, and
    // keeps checks the untouched value. The numbers sit just past a limit or far beyond it: 32 is
    // one over the highest layer, 1e39 exceeds the largest float of about 3.4e38, and 4294967296
    // is 2^32, whose low 32 bits are all zero.
    struct Case {
        const char* node;
        const char* field;
        std::function<void(GameObject&)> keeps;
    } cases[] = {
        {R"({"layer": 1e20})", "\"layer\" = 1e+20", [](GameObject& o) { EXPECT_EQ(o.layer, 0); }},
        {R"({"layer": 32})", "\"layer\" = 32", [](GameObject& o) { EXPECT_EQ(o.layer, 0); }},
        {R"({"layer": -1})", "\"layer\" = -1", [](GameObject& o) { EXPECT_EQ(o.layer, 0); }},
        {R"({"layer": 2.5})", "\"layer\" = 2.5", [](GameObject& o) { EXPECT_EQ(o.layer, 0); }},
        {R"({"rotation": 1e300})", "\"rotation\"", [](GameObject& o) { EXPECT_EQ(o.rect().rotation, 0.0f); }},
        {R"({"pos": [1e39, 0]})", "\"pos\"",
         [](GameObject& o) {
             EXPECT_EQ(o.rect().anchoredPosition, (Vec2{0, 0}));
         }},
        {R"({"components": [{"type": "Text", "fontSize": 1e20}]})", "\"fontSize\" = 1e+20",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<Text>()->fontSize, 40); }},
        {R"({"components": [{"type": "Text", "fontSize": 0}]})", "\"fontSize\" = 0",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<Text>()->fontSize, 40); }},
        {R"({"components": [{"type": "Image", "fill": -1e300}]})", "\"fill\"",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<Image>()->fillAmount, 1.0f); }},
        {R"({"components": [{"type": "DrawOrderGroup", "order": 18446744073709551615}]})", "\"order\"",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<DrawOrderGroup>()->order, 0); }},
        {R"({"components": [{"type": "Probed", "fields": {"speed": 1e40}}]})", "\"speed\" = 1e+40",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<Probed>()->speed, 1.0f); }},
        {R"({"components": [{"type": "Probed", "fields": {"count": 4294967296}}]})", "\"count\" = 4294967296",
         [](GameObject& o) { EXPECT_EQ(o.getComponent<Probed>()->count, 3); }},
        {R"({"components": [{"type": "Probed", "fields": {"at": [0, -1e39]}}]})", "\"at\"",
         [](GameObject& o) {
             // The pair is refused as a whole: the valid 0 is not taken either, or x would be 0
             // here.
             EXPECT_EQ(o.getComponent<Probed>()->at, (Vec2{7, 7}));
         }},
        {R"({"components": [{"type": "Probed", "fields": {"target": "No/Such"}}]})",
         "\"target\" = \"No/Such\" names no object", [](GameObject&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        logs.lines.clear();
        // The cases reuse one path, so without this a later case could get the tree parsed for an
        // earlier one.
        UiAssets::clearCache();
        Resources::putMemoryAsset("Prefabs/Odd", c.node);
        GameObject* o = UiAssets::instantiate("Prefabs/Odd");
        // A bad field costs only that field; the object is still built.
        ASSERT_NE(o, nullptr);
        c.keeps(*o);
        // Exactly one line, so nothing else in the node was reported and the field was not
        // reported twice.
        ASSERT_EQ(logs.lines.size(), 1u);
        EXPECT_EQ(logs.lines[0].level, LogLevel::Error);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        // "GameObject" is the name of a node that gives none.
        EXPECT_EQ(logs.lines[0].text.rfind("UI asset Prefabs/Odd: node \"GameObject\" field ", 0), 0u)
            << logs.lines[0].text;
        EXPECT_NE(logs.lines[0].text.find(c.field), std::string::npos) << logs.lines[0].text;
    }
}

// Builds depth wrappers around an innermost empty node, so the result has depth + 1 nodes:
// nested(1) is {"children": [{}]}.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"children": [)";
    text += "{}";
    for (int i = 0; i < depth; ++i)
        text += "]}";
    return text;
}

// Nesting far past any real asset is refused before it is walked (a hostile asset cannot
// exhaust the stack), and so is a prefab that contains itself.
TEST_F(UiAssetTest, DeepOrSelfContainingAssetsAreRefusedByName) {
    struct Case {
        const char* name;
        std::string text;
        // False only when the asset itself is refused. When the trouble lies in a prefab further
        // down, the outer object still comes back.
        bool builds;
        // The complete text of the first log line; empty means that nothing may be logged.
        std::string line;
    } cases[] = {
        {"deep but fine", nested(60), true, ""},
        {"a hundred thousand deep", nested(100000), false,
         "UI asset Prefabs/Deep nests deeper than 128 nodes"},
        {"deep through prefabs", R"({"children": [{"prefab": "Prefabs/Mid"}]})", true,
         "UI asset Prefabs/Leaf with its prefabs nests deeper than 128 nodes"},
        {"contains itself", R"({"name": "Loop", "children": [{"prefab": "Prefabs/Deep"}]})", true,
         "UI asset Prefabs/Deep nests more than 32 prefabs (does Prefabs/Deep contain itself?)"},
    };
    // Each fine alone: 2 + 126 nodes, deeper than 128 only together.
    Resources::putMemoryAsset("Prefabs/Mid", R"({"children": [{"prefab": "Prefabs/Leaf"}]})");
    Resources::putMemoryAsset("Prefabs/Leaf", nested(125));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.lines.clear();
        UiAssets::clearCache();
        // Only this asset changes between cases. Mid and Leaf stay in place for the case that goes
        // through them, and the self-containing case refers back to this same path.
        Resources::putMemoryAsset("Prefabs/Deep", c.text);
        GameObject* o = UiAssets::instantiate("Prefabs/Deep");
        EXPECT_EQ(o != nullptr, c.builds);
        if (c.line.empty()) {
            EXPECT_TRUE(logs.lines.empty());
        } else {
            // Only the first line is compared, so further lines after it are allowed.
            ASSERT_FALSE(logs.lines.empty());
            EXPECT_EQ(logs.lines[0].level, LogLevel::Error);
            EXPECT_EQ(logs.lines[0].text, c.line);
        }
    }
    logs.lines.clear();
    // 201 nodes given as plain text. There is no path to name, so the error says "text" instead.
    EXPECT_EQ(UiAssets::instantiateText(nested(200)), nullptr);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].text, "UI asset text nests deeper than 128 nodes");
}

} // namespace
} // namespace km::test
