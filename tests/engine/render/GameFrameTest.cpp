// The renderer on the real game screen: what a player must see is in the draw list.
#include "engine/render/Renderer.h"

#include "app/ScriptDriver.h"
#include "app/window/Letterbox.h"
#include "engine/Components.h"
#include "engine/render/DrawListProbe.h"
#include "gameplay/Block.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GamePanel.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

// toOutput's factor of 0.5 belongs to this size: a 1080 x 1920 world lands on 540 x 960. Change
// the two together.
constexpr Vec2 OUTPUT{540, 960}; // half the reference screen

// Runs the whole game under a ScriptDriver, with its data in a fresh temporary directory for each
// test, and brings it to the game screen with a known board. Tests then move it on with script
// commands and build frames from its engine with their own renderer.
class GameFrameTest : public ::testing::Test {
protected:
    GameFrameTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-frame-XXXXXX").string();
        // mkdtemp writes the real name over the X's in tmpl, so it needs a writable buffer;
        // dataDir then keeps its own copy.
        dataDir = mkdtemp(tmpl.data());
        GameOptions o;
        o.dataDir = dataDir;
        o.seed = 5;
        driver = std::make_unique<ScriptDriver>(o, out);
        // A board with a column of different numbers and one coin, then the game screen.
        run(R"(pref int FisrtTime 1
pref str MapData [{"Num":2,"Row":6,"Column":0,"HaveCoin":false},{"Num":8,"Row":5,"Column":0,"HaveCoin":true},{"Num":64,"Row":4,"Column":0,"HaveCoin":false},{"Num":1024,"Row":6,"Column":3,"HaveCoin":false}]
start
seconds 2.5)");
    }
    ~GameFrameTest() override {
        // The game must be gone before its data directory is deleted under it, and members would
        // otherwise be destroyed only after this body.
        driver.reset();
        std::filesystem::remove_all(dataDir);
    }
    void run(const std::string& script) {
        std::istringstream in(script);
        std::string line;
        while (std::getline(in, line))
            driver->execute(line);
    }
    Engine& engine() { return driver->host().engine(); }
    // World to output pixels.
    static Vec2 toOutput(Vec2 world) { return {world.x * 0.5f, OUTPUT.y - world.y * 0.5f}; }
    // The y flip swaps top and bottom, so min and max put the corners back in order. World corners
    // (0, 0) and (100, 200) become (0, 960) and (50, 860), giving the rect 0, 860, 50, 960. Two
    // corners are enough only while the object is not rotated.
    static ClipRect outputRect(const GameObject& o) {
        Affine m = o.rect().localToWorld();
        Vec2 min = o.rect().rectMin(), size = o.rect().size();
        Vec2 a = toOutput(m.apply(min)), b = toOutput(m.apply(min + size));
        return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    }
    // The expected colour comes from the game's own table, so a change there needs no change here.
    // The number must be one the table holds.
    static PackedColor tableColor(int num) {
        Color c = Color::clear();
        parseBlockColor(BlockDataManager::getModelByNum(num)->BgColor, c);
        return packColor(c);
    }
    static Vec2 centre(ClipRect r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

    std::string dataDir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
    Renderer renderer;
};

TEST_F(GameFrameTest, EachBlockShowsItsTableColourAndItsNumber) {
    renderer.build(engine(), OUTPUT);
    GamePanel* board = engine().findObjectOfType<GamePanel>();
    ASSERT_NE(board, nullptr);
    int seen = 0;
    for (size_t i = 0; i < board->gameObject().childCount(); ++i) {
        GameObject* o = board->gameObject().child(i);
        Block* block = o->getComponent<Block>();
        // The board has children that are not blocks, or not active; neither counts towards the
        // four.
        if (!block || !o->activeSelf()) continue;
        SCOPED_TRACE(block->mNum);
        ++seen;
        ClipRect cell = outputRect(*o->findPath("Image"));
        // Just inside the corner, clear of the number: the block's own colour.
        EXPECT_EQ(fillAt(renderer.drawList(), {cell.x0 + 12, cell.y1 - 12}), tableColor(block->mNum));
        // Only glyphs whose centre lies in the cell count, so a neighbour's number does not. The
        // expected length is that of the text handleValue makes, not of the plain number.
        auto digits = glyphQuads(renderer.drawList(), cell);
        EXPECT_EQ(digits.size(), Block::handleValue(block->mNum).size());
        for (const GlyphQuad& q : digits)
            EXPECT_GT(q.rect.y1 - q.rect.y0, 14) << "legible at 540 x 960";
    }
    // One for each entry of the MapData set in the constructor. It also keeps the loop from
    // passing without having checked a block.
    EXPECT_EQ(seen, 4);
}

TEST_F(GameFrameTest, BothPreviewsShowTheirNumbers) {
    renderer.build(engine(), OUTPUT);
    auto state = driver->state();
    struct Preview {
        const char* image;
        int num;
    } previews[] = {{"ReadyBlock", state["ready"].get<int>()}, {"NextBlock", state["reserve"].get<int>()}};
    for (const Preview& p : previews) {
        SCOPED_TRACE(p.image);
        GameObject* o = engine().find(p.image);
        ASSERT_NE(o, nullptr);
        ClipRect r = outputRect(*o);
        EXPECT_EQ(fillAt(renderer.drawList(), {r.x0 + 8, r.y1 - 8}), tableColor(p.num));
        EXPECT_EQ(glyphQuads(renderer.drawList(), r).size(), std::to_string(p.num).size() + 0)
            << "the number; its caption sits outside the block";
    }
}

TEST_F(GameFrameTest, ASettledScreenIsNoChangeAndAShotIsOneNearItsColumn) {
    // The tutorial hand and the aim guide animate until the first shot; then the board
    // settles and frames repeat.
    run("shoot 4\nseconds 3");
    // This build is only the baseline: the next one is compared with it after a frame in which
    // nothing should move.
    renderer.build(engine(), OUTPUT);
    run("frames 1");
    EXPECT_FALSE(renderer.build(engine(), OUTPUT)) << "a settled board draws the same frame";
    EXPECT_TRUE(renderer.damage().empty());
    run("press 540 700\nrelease 540 700\nframes 3");
    EXPECT_TRUE(renderer.build(engine(), OUTPUT));
    ClipRect d = renderer.damage();
    EXPECT_LT(d.x1 - d.x0, OUTPUT.x) << "a shot in the middle column leaves the sides alone";
}

TEST_F(GameFrameTest, TheAtlasChosenForAWindowHoldsTheGameScreenAndItsPanels) {
    // An atlas too small for what the picture shows starts again on every frame.
    for (int height : {960, 1280, 1920}) {
        SCOPED_TRACE(height);
        // A 9:16 window, so the three heights give widths of 540, 720 and 1080.
        const Vec2 output{float(height) * 9 / 16, float(height)};
        Renderer sized(atlasSizeFor(height), atlasSizeFor(height));
        // The generation is read after the first build, once the game screen's glyphs are in. If
        // it changes later, the atlas ran out of room and started again.
        const uint64_t first = [&] {
            sized.build(engine(), output);
            return sized.atlas().generation();
        }();
        // Each panel is opened and then closed, so the next one, and the next height, start from
        // the plain game screen. The atlas keeps what earlier steps put in, so the last step is
        // the fullest.
        for (const char* step :
             {"tap BtnPause\nframes 30", "tap BtnPause\nframes 30", "tap BtnHammer\nframes 30",
              "tap BtnCloseHammer\nframes 30", "tap BtnHand\nframes 30", "tap BtnCloseHand\nframes 30"}) {
            run(step);
            sized.build(engine(), output);
            EXPECT_EQ(sized.atlas().generation(), first) << step;
        }
    }
}

} // namespace
} // namespace km::test
