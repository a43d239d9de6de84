/*
 * Checks how SaveManager turns the board into JSON text under the MapData key and reads it back as
 * block entries. The SaveTest cases build a board, place blocks, then save at once or through a
 * routine that spends a frame on each block, and count frames to see when the text appears.
 * Several interrupt a running routine with a second save, a clear or the loss of the board. The
 * SaveLoadTest cases put text straight into in-memory preferences, call LoadMap and compare the
 * entries kept or the error lines logged.
 */
#include "gameplay/SaveManager.h"

#include "BoardFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace km {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in km beside
// SaveManager and not in km::test. An 8 with a coin at row 5, column 2 prints as {8 at 5,2 coin}.
void PrintTo(const SaveManager::BlockSaveData& e, std::ostream* os) {
    *os << "{" << e.Num << " at " << e.Row << "," << e.Column << (e.HaveCoin ? " coin}" : "}");
}
} // namespace km

namespace km::test {
namespace {

using Entry = SaveManager::BlockSaveData;
using Entries = std::vector<Entry>;

// Compared byte for byte with what is saved, so the member order, the missing spaces and the order
// of the two blocks all matter.
const char* const TWO_BLOCKS = R"([{"Num":4,"Row":6,"Column":2,"HaveCoin":false},)"
                               R"({"Num":8,"Row":5,"Column":2,"HaveCoin":true}])";

class SaveTest : public BoardTest {
protected:
    // 20 blocks in columns 0 to 3, rows 6 to 2, no two equal neighbours.
    std::vector<Block*> placeTwenty() {
        // Filled column by column from row 6 down to row 2, so the block at column c, row r has
        // index c * 5 + (6 - r). Index 17 is column 3, row 4, and the last one is column 3, row 2.
        // The tests below pick blocks by these indexes.
        std::vector<Block*> out;
        for (int c = 0; c < 4; ++c)
            for (int r = 6; r >= 2; --r)
                out.push_back(place(r, c, (r + c) % 2 ? 4 : 8));
        return out;
    }
    // Reads the block as it is now, so it must be called while the block still holds its place on
    // the board. The coin flag comes from whether the coin object is active.
    static Entry entryOf(const Block* b) { return {b->mNum, b->row, b->column, b->mCoin->activeSelf()}; }
    // The routine runs on the board object, which is why destroying the board ends it.
    void startSave() { board->startRoutine(SaveManager::Instance().CoroutineSaveMap()); }
    // A missing key gives a marker that no saved text equals, so a comparison tells it apart from
    // empty text.
    std::string stored() { return prefs.getString("MapData", "<none>"); }
};

TEST_F(SaveTest, SettledShotStoresTheBoardAsCompactJson) {
    build();
    place(6, 2, 4);
    place(5, 1, 2);
    place(5, 3, 2);
    shoot(2); // lands under the 4 between two 2s: an 8 with a coin
    settle();
    // The shot has settled but the save has not finished: two blocks are left, and their text
    // appears after two more frames.
    EXPECT_FALSE(prefs.hasKey("MapData"));
    frames(2);
    EXPECT_EQ(stored(), TWO_BLOCKS);
}

// The board's text is written by hand; it must be what the JSON writer wrote for it, numbers
// at their limits included.
TEST(SaveManagerJson, TextIsWhatTheJsonWriterWrites) {
    // The empty list must give a bare pair of brackets, a single entry no comma, and the extremes
    // show that signs and ten-digit numbers come out whole.
    const Entries cases[] = {
        {},
        {{4, 6, 2, false}},
        {{4, 6, 2, false}, {8, 5, 2, true}},
        {{INT32_MAX, INT32_MIN, -1, true}, {0, 0, 0, false}, {1073741824, 10, -100, true}},
    };
    for (const Entries& list : cases) {
        // ordered_json keeps members in the order they are added. Plain nlohmann::json would sort
        // them by name and put Column first, which would never match.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const Entry& e : list)
            array.push_back({{"Num", e.Num}, {"Row", e.Row}, {"Column", e.Column}, {"HaveCoin", e.HaveCoin}});
        EXPECT_EQ(SaveManager::toJson(list), array.dump());
    }
}

TEST_F(SaveTest, SaveAtOnceWritesTheSameText) {
    build();
    place(6, 2, 4);
    place(5, 2, 8, true);
    SaveManager::Instance().SaveMap();
    EXPECT_EQ(stored(), TWO_BLOCKS);
    // LoadMap returns an optional; comparing it with a plain list also fails when it is empty, so
    // no separate check is needed.
    EXPECT_EQ(SaveManager::Instance().LoadMap(), (Entries{{4, 6, 2, false}, {8, 5, 2, true}}));
}

TEST_F(SaveTest, FullOrEmptyBoardDeletesTheStoredBoard) {
    build();
    // The key is filled before each save, because an absent key afterwards proves a deletion only
    // if it was there before.
    prefs.setString("MapData", TWO_BLOCKS);
    SaveManager::Instance().SaveMap();
    EXPECT_FALSE(prefs.hasKey("MapData")) << "empty";
    // Fills the 7 by 5 grid, 35 blocks. Neighbours differ because the parity of row plus column
    // picks 4 or 8.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            place(r, c, (r + c) % 2 ? 4 : 8);
    prefs.setString("MapData", TWO_BLOCKS);
    SaveManager::Instance().SaveMap();
    EXPECT_FALSE(prefs.hasKey("MapData")) << "full";
}

// build() is not called, so SaveMap finds no board. That must differ from an empty board, which
// deletes the key: here the stored text stays.
TEST_F(SaveTest, NothingHappensWithoutABoard) {
    prefs.setString("MapData", TWO_BLOCKS);
    SaveManager::Instance().SaveMap();
    EXPECT_EQ(stored(), TWO_BLOCKS);
}

TEST_F(SaveTest, NothingStoredOrClearedLoadsNothing) {
    EXPECT_FALSE(SaveManager::Instance().LoadMap().has_value());
    prefs.setString("MapData", TWO_BLOCKS);
    SaveManager::Instance().ClearSave();
    EXPECT_FALSE(prefs.hasKey("MapData"));
    EXPECT_FALSE(SaveManager::Instance().LoadMap().has_value());
    // Clearing when nothing is stored must pass without trouble.
    SaveManager::Instance().ClearSave();
}

TEST_F(SaveTest, RoutineSavesOneBlockPerFrameAndSkipsBlocksThatLeft) {
    build();
    std::vector<Block*> twenty = placeTwenty();
    startSave();
    frames(5);
    // The last block in saving order, which the routine has not reached after five frames.
    Block* gone = twenty.back();
    ObjectPoolManager::Instance()->UnSpawn(&gone->gameObject());
    // 5 + 13 = 18 frames for the 19 blocks that remain. The block that left costs no frame of its
    // own, so the text is due on the next one.
    frames(13);
    EXPECT_FALSE(prefs.hasKey("MapData"));
    frames(1);
    ASSERT_TRUE(prefs.hasKey("MapData")) << "19 blocks, 19 frames";
    // The stored order is the placing order with the missing block left out. The block that went
    // back to the pool is not read.
    Entries expected;
    for (Block* b : twenty)
        if (b != gone) expected.push_back(entryOf(b));
    EXPECT_EQ(stored(), SaveManager::toJson(expected));
}

TEST_F(SaveTest, RoutineOverTwentyBlocksTakesTwentyFrames) {
    build();
    placeTwenty();
    startSave();
    // One frame short of the twenty blocks: no partial text may be stored along the way.
    frames(19);
    EXPECT_FALSE(prefs.hasKey("MapData"));
    frames(1);
    EXPECT_TRUE(prefs.hasKey("MapData"));
    EXPECT_EQ(SaveManager::Instance().LoadMap()->size(), 20u);
}

TEST_F(SaveTest, NewerSaveEndsOlderRoutinesWithoutWriting) {
    build();
    std::vector<Block*> twenty = placeTwenty();
    startSave(); // reads the first blocks before they leave
    frames(2);
    // Takes away indexes 0 to 16, among them blocks the older routine has already read. Three
    // blocks remain for the newer save.
    for (size_t i = 0; i < 17; ++i)
        ObjectPoolManager::Instance()->UnSpawn(&twenty[i]->gameObject());
    startSave();
    // Longer than either routine could need, so a late write by the older one would show in the
    // stored text.
    frames(40);
    const Entries latest{entryOf(twenty[17]), entryOf(twenty[18]), entryOf(twenty[19])};
    EXPECT_EQ(stored(), SaveManager::toJson(latest));
}

TEST_F(SaveTest, SaveAtOnceOrClearingEndsARunningRoutine) {
    build();
    std::vector<Block*> twenty = placeTwenty();
    startSave();
    frames(3);
    for (size_t i = 0; i < 10; ++i)
        ObjectPoolManager::Instance()->UnSpawn(&twenty[i]->gameObject());
    SaveManager::Instance().SaveMap();
    // Kept as the reference: the interrupted routine had already read blocks that are now gone,
    // and its list must not replace this text in the frames that follow.
    const std::string atOnce = stored();
    frames(40);
    EXPECT_EQ(stored(), atOnce);
    EXPECT_EQ(SaveManager::Instance().LoadMap()->size(), 10u);

    // The same again with a clear: ten blocks are left, so after three frames the routine is still
    // under way, and 40 more frames must not bring the key back.
    startSave();
    frames(3);
    SaveManager::Instance().ClearSave();
    frames(40);
    EXPECT_FALSE(prefs.hasKey("MapData"));
}

// A newer save or a clear that lands in any frame of an older routine, its last included,
// wins over it.
TEST_F(SaveTest, OlderRoutineNeverWinsOverANewerSaveOrClear) {
    enum class Newer { SaveAtOnce, Clear, Routine };
    build();
    std::vector<Block*> three = {place(6, 0, 4), place(6, 1, 8), place(6, 2, 4)};
    // Taken while just these three blocks exist. It is the expected text for each newer save
    // below, since the fourth block leaves before that save starts.
    const Entries all{entryOf(three[0]), entryOf(three[1]), entryOf(three[2])};
    startSave();
    // Fixes the timing the cases below rely on: no text before frames one, two and three, then the
    // whole text after the third.
    for (int f = 0; f < 3; ++f) {
        EXPECT_FALSE(prefs.hasKey("MapData")) << "a routine over three blocks stores on its third frame";
        frames(1);
    }
    ASSERT_EQ(stored(), SaveManager::toJson(all));

    // The older routine covers four blocks and would store on its fourth frame. A newer action
    // after 0 to 3 frames therefore lands at each point before that, the last being just ahead of
    // the store.
    for (Newer newer : {Newer::SaveAtOnce, Newer::Clear, Newer::Routine})
        for (int landsAfter = 0; landsAfter <= 3; ++landsAfter) {
            SCOPED_TRACE("newer " + std::to_string(int(newer)) + " after frame " +
                         std::to_string(landsAfter));
            // Removes the text of the round before, so a match at the end must come from this
            // round.
            prefs.deleteKey("MapData");
            // The fourth block was taken away at the end of the previous round and has to be there
            // again when the older routine starts.
            if (!at(6, 3)) place(6, 3, 8);
            startSave();
            frames(landsAfter);
            ObjectPoolManager::Instance()->UnSpawn(&at(6, 3)->gameObject());
            if (newer == Newer::SaveAtOnce) SaveManager::Instance().SaveMap();
            if (newer == Newer::Clear) SaveManager::Instance().ClearSave();
            if (newer == Newer::Routine) startSave();
            // Enough for both routines to run out, four frames and three.
            frames(10);
            if (newer == Newer::Clear)
                EXPECT_FALSE(prefs.hasKey("MapData"));
            else
                EXPECT_EQ(stored(), SaveManager::toJson(all));
        }
}

TEST_F(SaveTest, RoutineEndsQuietlyWhenTheBoardGoes) {
    build();
    placeTwenty();
    prefs.setString("MapData", TWO_BLOCKS);
    startSave();
    frames(3);
    // The board goes with 17 of 20 blocks unread. The earlier text must survive, neither deleted
    // nor replaced by a partial list.
    board->gameObject().destroy();
    frames(40);
    EXPECT_EQ(stored(), TWO_BLOCKS);
}

// ---- reading back what the store holds ----

struct LoadCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::string text;
    // No value means the text was not a list at all; an empty list means it was one but held no
    // usable entry.
    std::optional<Entries> loaded;
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.name;
}

std::string wholeBoard() {
    std::string text = "[";
    // For the first entry text holds just the opening bracket, size 1, so commas start with the
    // second.
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            text += std::string(text.size() > 1 ? "," : "") + R"({"Num":2,"Row":)" + std::to_string(r) +
                    R"(,"Column":)" + std::to_string(c) + R"(,"HaveCoin":false})";
    return text + "]";
}

// The same walk as wholeBoard, stopped one short: of 35 cells, row 0, column 4 is left out. A
// loaded board thus has at least one free cell.
Entries firstThirtyFour() {
    Entries out;
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            if (out.size() < 34) out.push_back({2, r, c, false});
    return out;
}

// TEST_F cases further down use this fixture too; they have no parameter and must not call
// GetParam.
class SaveLoadTest : public ::testing::TestWithParam<LoadCase> {
protected:
    SaveLoadTest() {
        Prefs::install(&prefs);
        Log::setSink(&log);
        SaveManager::ResetForTests();
    }
    ~SaveLoadTest() override {
        // Runs before the members are destroyed, so the global pointers to prefs and log are
        // withdrawn while both still exist.
        SaveManager::ResetForTests();
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }
    MemoryPrefs prefs;
    RecordingLogSink log;
};

TEST_P(SaveLoadTest, KeepsOnlyEntriesThatFitTheBoard) {
    prefs.setString("MapData", GetParam().text);
    EXPECT_EQ(SaveManager::Instance().LoadMap(), GetParam().loaded);
}

// Rows run from 0 to 6 and blocks pack towards row 6. In GapsCloseUpwards column 0 holds rows 6, 4
// and 2: the 8 moves from 4 to 5 and the 4 from 2 to 4, while the list keeps its stored order; the
// lone 16 goes from row 0 to 6. Types are strict: 4.0 is no whole number and 1 is no boolean.
// 2147483648 is one more than a 32-bit int holds.
INSTANTIATE_TEST_SUITE_P(
    StoredText, SaveLoadTest,
    ::testing::Values(
        LoadCase{"Exact", TWO_BLOCKS, Entries{{4, 6, 2, false}, {8, 5, 2, true}}},
        LoadCase{"NotJson", "[{\"Num\":4,", std::nullopt}, LoadCase{"EmptyText", "", std::nullopt},
        LoadCase{"NotAList", R"({"Num":4,"Row":6,"Column":2,"HaveCoin":false})", std::nullopt},
        LoadCase{"EmptyList", "[]", Entries{}},
        LoadCase{
            "OutsideTheBoard",
            R"([{"Num":4,"Row":7,"Column":0,"HaveCoin":false},{"Num":4,"Row":-1,"Column":0,"HaveCoin":false},)"
            R"({"Num":4,"Row":6,"Column":5,"HaveCoin":false},{"Num":8,"Row":6,"Column":4,"HaveCoin":false}])",
            Entries{{8, 6, 4, false}}},
        LoadCase{
            "TwoInOneCellFirstWins",
            R"([{"Num":4,"Row":6,"Column":1,"HaveCoin":true},{"Num":8,"Row":6,"Column":1,"HaveCoin":false}])",
            Entries{{4, 6, 1, true}}},
        LoadCase{
            "NumbersNoBlockHas",
            R"([{"Num":3,"Row":6,"Column":0,"HaveCoin":false},{"Num":0,"Row":6,"Column":1,"HaveCoin":false},)"
            R"({"Num":-2,"Row":6,"Column":2,"HaveCoin":false},)"
            R"({"Num":2147483648,"Row":6,"Column":3,"HaveCoin":false},)"
            R"({"Num":2048,"Row":6,"Column":4,"HaveCoin":false}])",
            Entries{{2048, 6, 4, false}}},
        LoadCase{
            "WrongShapes",
            R"([{"Num":"4","Row":6,"Column":0,"HaveCoin":false},{"Num":4.0,"Row":6,"Column":1,"HaveCoin":false},)"
            R"({"Num":4,"Row":6,"Column":2},{"Num":4,"Row":6,"Column":3,"HaveCoin":1},7,null,)"
            R"({"Num":4,"Row":6,"Column":4,"HaveCoin":false}])",
            Entries{{4, 6, 4, false}}},
        LoadCase{
            "GapsCloseUpwards",
            R"([{"Num":2,"Row":6,"Column":0,"HaveCoin":false},{"Num":4,"Row":2,"Column":0,"HaveCoin":false},)"
            R"({"Num":8,"Row":4,"Column":0,"HaveCoin":false},{"Num":16,"Row":0,"Column":3,"HaveCoin":true}])",
            Entries{{2, 6, 0, false}, {4, 4, 0, false}, {8, 5, 0, false}, {16, 6, 3, true}}},
        LoadCase{"NoMoreThanThirtyFour", wholeBoard(), firstThirtyFour()}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace km::test

namespace km::test {
namespace {

// A damaged saved board is an error even with the debug log off, one line per dropped
// entry naming the key, the entry and the field.
TEST_F(SaveLoadTest, DamageIsAnErrorNamingTheEntryAndField) {
    // Each text has a single fault, so exactly one line is expected. Entries are counted from 0,
    // and the field is named in brackets when the fault lies in one field.
    struct Case {
        std::string text;
        std::string line;
    } cases[] = {
        {"[{\"Num\":4,", "saved board MapData is not a JSON list; starting empty"},
        {R"([{"Num":4,"Row":6,"Column":2,"HaveCoin":false},7])",
         "saved board MapData entry 1: not an object; dropped"},
        {R"([{"Num":"4","Row":6,"Column":2,"HaveCoin":false}])",
         "saved board MapData entry 0 (Num): missing or not a 32-bit whole number; dropped"},
        {R"([{"Num":4,"Row":6.5,"Column":2,"HaveCoin":false}])",
         "saved board MapData entry 0 (Row): missing or not a 32-bit whole number; dropped"},
        {R"([{"Num":4,"Row":6,"Column":2,"HaveCoin":1}])",
         "saved board MapData entry 0 (HaveCoin): missing or not true or false; dropped"},
        {R"([{"Num":4,"Row":6,"Column":5,"HaveCoin":false}])",
         "saved board MapData entry 0 (Column): 5 lies outside the board; dropped"},
        {R"([{"Num":3,"Row":6,"Column":2,"HaveCoin":false}])",
         "saved board MapData entry 0 (Num): 3 has no row in the block table; dropped"},
        {R"([{"Num":4,"Row":6,"Column":2,"HaveCoin":false},{"Num":8,"Row":6,"Column":2,"HaveCoin":true}])",
         "saved board MapData entry 1: its cell is taken by an earlier entry; dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The sink gathers lines across cases; clearing it makes the count below belong to this
        // text.
        log.lines.clear();
        prefs.setString("MapData", c.text);
        SaveManager::Instance().LoadMap();
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, LogLevel::Error);
        EXPECT_EQ(log.lines[0].text, c.line);
    }
}

TEST_F(SaveLoadTest, ManyDroppedEntriesAreCountedNotListed) {
    std::string text = "[";
    for (int i = 0; i < 9; ++i)
        text += std::string(i ? "," : "") + "null";
    prefs.setString("MapData", text + "]");
    SaveManager::Instance().LoadMap();
    // Five entries are named, 0 to 4, and a sixth line gives the total of nine.
    ASSERT_EQ(log.lines.size(), 6u);
    EXPECT_EQ(log.lines[4].text, "saved board MapData entry 4: not an object; dropped");
    EXPECT_EQ(log.lines[5].text, "saved board MapData: 9 entries dropped in all");
}

TEST_F(SaveLoadTest, DroppedEntriesAreNamedInTheOrderTheyAreStored) {
    // Entry 2 is the one kept. Entry 3 wants the same cell, and its line must come between those
    // of entries 1 and 4, so faults are not grouped by kind. Entry 4 lacks three fields but gets
    // one line, for Row, the first missing.
    prefs.setString("MapData", R"([{"Num":4,"Row":9,"Column":0,"HaveCoin":false},null,)"
                               R"({"Num":4,"Row":6,"Column":0,"HaveCoin":false},)"
                               R"({"Num":8,"Row":6,"Column":0,"HaveCoin":true},{"Num":2}])");
    auto list = SaveManager::Instance().LoadMap();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<SaveManager::BlockSaveData>{{4, 6, 0, false}}));
    // Four drops give four lines and no total.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0].text, "saved board MapData entry 0 (Row): 9 lies outside the board; dropped");
    EXPECT_EQ(log.lines[1].text, "saved board MapData entry 1: not an object; dropped");
    EXPECT_EQ(log.lines[2].text,
              "saved board MapData entry 3: its cell is taken by an earlier entry; dropped");
    EXPECT_EQ(log.lines[3].text,
              "saved board MapData entry 4 (Row): missing or not a 32-bit whole number; dropped");
}

} // namespace
} // namespace km::test
