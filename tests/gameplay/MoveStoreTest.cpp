// What the store holds at every frame of a move: the state a restart would show if the game
// died then, or lost focus and was killed in the background.
#include "BoardFixture.h"
#include "economy/DataManager.h"
#include "ui/GameScenes.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace km::test {
namespace {

// Keeps, beside the live values, the values the last commit stored.
class StagedPrefs : public PreferencesStore {
public:
    using Values = std::map<std::string, MemoryPrefs::Value, std::less<>>;

    bool hasKey(std::string_view key) override { return mLive.hasKey(key); }
    int getInt(std::string_view key, int d) override { return mLive.getInt(key, d); }
    float getFloat(std::string_view key, float d) override { return mLive.getFloat(key, d); }
    std::string getString(std::string_view key, std::string_view d) override {
        return mLive.getString(key, d);
    }
    void setInt(std::string_view key, int v) override { mLive.setInt(key, v); }
    void setFloat(std::string_view key, float v) override { mLive.setFloat(key, v); }
    void setString(std::string_view key, std::string_view v) override { mLive.setString(key, v); }
    void deleteKey(std::string_view key) override { mLive.deleteKey(key); }
    void beginGroup() override {
        if (mDepth == 0) commit();
        ++mDepth;
    }
    void endGroup() override {
        if (mDepth > 0) --mDepth;
    }
    void commit() override {
        if (mDepth == 0) mStored = mLive.values();
    }

    const Values& stored() const { return mStored; }
    const Values& live() const { return mLive.values(); }

private:
    MemoryPrefs mLive;
    Values mStored;
    int mDepth = 0;
};

std::string describe(const StagedPrefs::Values& values) {
    std::string out;
    for (const auto& [key, value] : values) {
        out += key + "=";
        if (const int* i = std::get_if<int>(&value)) out += std::to_string(*i);
        if (const std::string* s = std::get_if<std::string>(&value)) out += *s;
        out += " ";
    }
    return out;
}

struct Move {
    const char* name;
    struct Cell {
        int row, column, num;
        bool coin;
    };
    std::vector<Cell> board;
    int column;   // the shot, or with an item the column of the block it is used on (row 6)
    int coinGain; // what the move pays
    int item = 0; // 1 the hammer, 2 the hand
};

class MoveStoreTest : public BoardTest, public ::testing::WithParamInterface<std::tuple<Move, bool>> {
protected:
    MoveStoreTest() {
        Prefs::install(&staged);
        staged.setInt("FisrtTime", 1);
    }

    void buildScreen() {
        prepare();
        UIManager::Instance().openScenes("GameScenes");
        frames(1);
        board = GamePanel::Existing();
        ASSERT_NE(board, nullptr);
        ASSERT_NE(GameScenes::Instance(), nullptr);
    }

    // Plays the shot frame by frame, committing at each frame's end as the game does; the
    // stored values after every frame.
    std::vector<StagedPrefs::Values> play(bool loseFocusEveryFrame) {
        std::vector<StagedPrefs::Values> seen;
        const Move& move = std::get<0>(GetParam());
        Vec2 at{columnX(move.column), 400};
        if (move.item != 0) {
            GameScenes* screen = GameScenes::Instance();
            if (move.item == 1) screen->DoHammer(nullptr);
            if (move.item == 2) screen->DoHand(nullptr);
            at = cellScreen(6, move.column);
        }
        engine->input().press(at);
        engine->input().release(at);
        for (int frame = 0; frame < 600; ++frame) {
            frames(1);
            if (loseFocusEveryFrame) GameManager::Instance()->onApplicationFocus(false);
            staged.commit();
            seen.push_back(staged.stored());
            if (frame > 0 && board->canClick && !SaveManager::Instance().moveOpen() &&
                engine->tweens().activeCount() == 0)
                break;
        }
        return seen;
    }

    StagedPrefs staged;
};

TEST_P(MoveStoreTest, EveryFrameStoresTheStateBeforeTheMoveOrAfterIt) {
    const Move& move = std::get<0>(GetParam());
    buildScreen();
    for (const Move::Cell& c : move.board)
        place(c.row, c.column, c.num, c.coin);
    SaveManager::Instance().SaveMap();
    staged.commit();
    const std::string before = describe(staged.stored());
    const int coins = DataManager::getCoin();

    const std::vector<StagedPrefs::Values> seen = play(std::get<1>(GetParam()));
    ASSERT_FALSE(seen.empty());
    const std::string after = describe(seen.back());
    EXPECT_EQ(after, describe(staged.live())) << "writes left unstored";
    EXPECT_NE(after, before);
    EXPECT_EQ(DataManager::getCoin(), coins + move.coinGain);
    // The stored board is the board on screen.
    SaveManager::Instance().SaveMap();
    EXPECT_EQ(describe(staged.live()), after);

    for (const StagedPrefs::Values& v : seen) {
        const std::string s = describe(v);
        EXPECT_TRUE(s == before || s == after)
            << "a mix was stored: " << s << "\nbefore: " << before << "\nafter:  " << after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shots, MoveStoreTest,
    ::testing::Combine(
        ::testing::Values(
            // The shot's 2 meets a 2 with a coin above it; the 4 it makes meets the 4 beside it.
            Move{"ChainWithACoin", {{6, 0, 4, false}, {6, 1, 2, true}}, 1, 2},
            // Two equal neighbours at once, one with a coin.
            Move{"ThreeWayWithACoin", {{6, 2, 4, false}, {5, 1, 2, true}, {5, 3, 2, false}}, 2, 2},
            // Two merges in a row that both pay.
            Move{"TwoCoins", {{6, 3, 4, true}, {6, 4, 2, true}}, 4, 6},
            // Nothing merges: only the board changes.
            Move{"NoMerge", {{6, 0, 8, false}}, 0, 0},
            // The hammer smashes the 8; the 4 under it rises beside the other 4 and pays.
            Move{"HammerThenAMerge", {{6, 0, 8, false}, {6, 1, 4, false}, {5, 0, 4, true}}, 0, 4, 1},
            // The hand makes the 4 an 8. (A merge it then makes is a move of its own: the hand
            // settles the board first.)
            Move{"Hand", {{6, 0, 2, true}, {6, 1, 4, false}}, 1, 0, 2}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "LosingFocus" : "");
    });

} // namespace
} // namespace km::test
