// The desktop keys on the real game, headless: each does what the touch it stands for does.
#include "app/KeyActions.h"
#include "GameFixture.h"

#include "engine/Engine.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

class KeyActionsTest : public GameTest {
protected:
    // The prefs run before start, so the game reads them as it boots. They must be empty or end in
    // a newline, because "start" is appended directly behind them.
    void boot(const std::string& prefs) {
        GameTest::boot(3);
        run(prefs + "start\nseconds 3");
    }
    // Passes on performKey's own result, which is false when the key has nothing to act on, such
    // as column 5 or Confirm with no panel open.
    bool key(KeyAction a, int column = 0) { return performKey(driver->host().engine(), a, column); }
    // An object that is not found counts as inactive, so a false result means something only after
    // a true one for the same name.
    bool active(const char* name) {
        GameObject* o = driver->host().engine().find(name);
        return o && o->activeInHierarchy();
    }
};

TEST(KeyTableTest, EachKeyNamesItsActionAndThePageReadsTheSameTable) {
    struct Case {
        const char* code;
        KeyAction action;
        int column;
    } cases[] = {{"Digit1", KeyAction::Shoot, 0},  {"Digit5", KeyAction::Shoot, 4},
                 {"Numpad3", KeyAction::Shoot, 2}, {"Escape", KeyAction::Back, 0},
                 {"KeyH", KeyAction::Hammer, 0},   {"KeyJ", KeyAction::Hand, 0},
                 {"Enter", KeyAction::Confirm, 0}, {"Space", KeyAction::Confirm, 0}};
    for (const Case& c : cases) {
        const KeyBinding* b = keyBinding(c.code);
        ASSERT_NE(b, nullptr) << c.code;
        EXPECT_EQ(b->action, c.action) << c.code;
        EXPECT_EQ(b->column, c.column) << c.code;
    }
    // Codes match whole and by case: "escape" is not "Escape", and the digits stop at 5 as the
    // columns do.
    for (const char* other : {"Digit6", "Digit0", "KeyK", "escape", ""})
        EXPECT_EQ(keyBinding(other), nullptr) << other;
    J page = J::parse(keyTableJson());
    EXPECT_EQ(page.size(), keyBindings().size()) << "one entry per key, no key twice";
    // A code missing from the page yields null here, which fails the comparison instead of
    // throwing.
    for (const KeyBinding& b : keyBindings())
        EXPECT_EQ(page[b.code], J::array({int(b.action), b.column})) << b.code;
}

TEST_F(KeyActionsTest, NumberKeysShootTheirColumn) {
    // With FisrtTime at 1 the first shot opens no red envelope, so all five shots reach the board.
    boot("pref int FisrtTime 1\n");
    for (int column = 0; column < 5; ++column) {
        ASSERT_TRUE(key(KeyAction::Shoot, column));
        run("frames 1\nsettle");
        // Row 6 is the far end, where a shot into an empty column rests; row 0, nearest the
        // launcher, fills last.
        EXPECT_NE(driver->state()["board"][6][column], 0) << "column " << column;
    }
    // 5 and -1 lie just outside the valid columns 0 to 4 and must be refused.
    EXPECT_FALSE(key(KeyAction::Shoot, 5));
    EXPECT_FALSE(key(KeyAction::Shoot, -1));
}

TEST_F(KeyActionsTest, ItemKeysEnterItemModeAndBackLeavesItOrPauses) {
    boot("pref int FisrtTime 1\n");
    ASSERT_TRUE(key(KeyAction::Hammer));
    run("frames 2");
    // prop is 1 for the hammer, 2 for the hand and 0 outside item mode.
    EXPECT_EQ(driver->state()["prop"], 1);
    ASSERT_TRUE(key(KeyAction::Back));
    run("frames 2");
    EXPECT_EQ(driver->state()["prop"], 0);
    ASSERT_TRUE(key(KeyAction::Hand));
    run("frames 2");
    EXPECT_EQ(driver->state()["prop"], 2);
    ASSERT_TRUE(key(KeyAction::Back));
    run("frames 2");
    EXPECT_EQ(driver->state()["prop"], 0);

    // Outside item mode Back pauses, and again resumes; the game is kept.
    run("shoot 1");
    // Taken after a shot, so the board holds a block and a resume that started a new game would
    // show.
    J before = driver->state();
    ASSERT_TRUE(key(KeyAction::Back));
    run("seconds 1");
    EXPECT_TRUE(active("GamePause"));
    ASSERT_TRUE(key(KeyAction::Back));
    run("seconds 1");
    EXPECT_FALSE(active("GamePause"));
    EXPECT_EQ(driver->state()["board"], before["board"]);
}

TEST_F(KeyActionsTest, ConfirmPressesTheFirstButtonOfTheFrontPanelAndBackClosesIt) {
    // No FisrtTime pref here: this test needs the envelope that the others suppress.
    boot("");
    EXPECT_FALSE(key(KeyAction::Confirm)) << "no panel open";
    run("shoot 2\nframes 30"); // the first shot of a first game opens the red envelope
    ASSERT_EQ(driver->state()["views"].back(), "RedBagPanel");
    std::string money = driver->state()["money"];
    ASSERT_TRUE(key(KeyAction::Confirm)); // opens the envelope
    run("seconds 3");
    EXPECT_NE(driver->state()["money"], money);
    ASSERT_TRUE(key(KeyAction::Back)); // giving up may first show an ad, a second long
    run("seconds 3");
    // The last view is the front one, so GameScenes there means no panel is left over the game.
    EXPECT_EQ(driver->state()["views"].back(), "GameScenes");
}

} // namespace
} // namespace km::test
