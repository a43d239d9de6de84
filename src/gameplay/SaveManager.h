#pragma once
// The board in progress, kept in the preferences store as JSON text under "MapData". A full
// or empty board is never kept; the value is deleted instead. Main thread only.
#include "engine/Object.h"
#include "engine/Routine.h"
#include "framework/Singleton.h"
#include "gameplay/BoardModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class Block;

class SaveManager : public Singleton<SaveManager> {
public:
    static constexpr std::string_view KEY_MAP_DATA = "MapData";

    // One block: Num, Row, Column, HaveCoin, as the board model restores it.
    using BlockSaveData = SavedBlock;

    // A move (a shot, an item, a merge) changes the score, coins, counters and the board over
    // many frames. The store holds all of its writes in one group from its start until the
    // board it leaves has been stored, so a restart finds the state before the move or after
    // it, never a mix. Starting a move while the previous one's save still runs stores that
    // board at once first: nothing has changed since it settled. `what`, followed by the row
    // and the column when given ("a merge at" row 3 column 1), names the move in the log
    // line below; a move already open keeps its name. The text is put together only for that
    // line, so a move costs no string.
    //
    // A move still open STUCK_MOVE_SECONDS of game time after it began (a board that never
    // settles, a coin that never lands) is ended as it stands, with one error line naming it:
    // the board on screen is stored and the group closed, so a stuck move costs at most
    // itself, never every write of the rest of the session. Its holds no longer count.
    static constexpr double STUCK_MOVE_SECONDS = 30;
    static constexpr int NO_CELL = -1;
    void beginMove(std::string_view what = "a move", int row = NO_CELL, int column = NO_CELL);
    // The move did not happen after all (a shot into a full column): it changed nothing.
    void abandonMove();
    // Keeps the open move from ending until the returned hold is dropped (a coin in flight).
    // Empty when no move is open.
    std::shared_ptr<void> holdMove();
    // From a move's start until its board is stored.
    bool moveOpen() const { return mMoveOpen; }

    // Saves at once; does nothing when there is no board. Ends a move that has settled; in
    // the middle of one the store keeps the state from before it.
    void SaveMap();
    // Saves one block per frame; the board's settle step starts it, and the move ends when it
    // has stored. Starting it, or saving or clearing otherwise, ends every older save routine
    // without writing, so the stored board is always the latest one.
    Routine CoroutineSaveMap();
    // None when nothing is stored or the text is not a JSON array. Otherwise only the entries
    // that fit the board: a well-formed entry inside the board whose number the block table
    // knows, the first one for each cell, at most 34; each column then closes up towards the
    // top so no block is left below a gap.
    std::optional<std::vector<BlockSaveData>> LoadMap();
    // Also ends the move: a cleared board is a new game.
    void ClearSave();

    static std::string toJson(const std::vector<BlockSaveData>& list);

private:
    friend class Singleton<SaveManager>;
    SaveManager() = default;
    static Routine saveRoutine(uint64_t generation);
    static bool isCurrent(uint64_t generation);
    static void store(const BlockSaveData* list, size_t count);
    static void appendJson(std::string& out, const BlockSaveData* list, size_t count);
    void boardStored();
    void tryEndMove();
    void endStuckMove(uint64_t serial);

    uint64_t mGeneration = 0;
    bool mMoveOpen = false;
    bool mSettling = false;  // the open move has settled and its save runs
    bool mBoardDone = false; // the open move's board is stored
    std::shared_ptr<int> mHolds = std::make_shared<int>(0);
    uint64_t mMoveSerial = 0; // counts the moves begun, so a late watch knows its own
    std::string mMoveName;
    int mMoveRow = NO_CELL;
    int mMoveColumn = NO_CELL;
    // SaveMap's and store's, kept between saves.
    std::vector<Weak<Block>> mBlocks;
    std::vector<BlockSaveData> mList;
    std::string mText;
};

} // namespace km
