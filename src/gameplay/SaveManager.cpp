#include "gameplay/SaveManager.h"

#include "engine/Engine.h"
#include "engine/JsonParse.h"
#include "gameplay/Block.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameConstant.h"
#include "platform/log.h"
#include "platform/prefs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace km {

namespace {

constexpr const char* BOARD_NAME = "GamePanel";

// The active state is tested again after listShownBlocks(), because in saveRoutine() frames pass
// between listing a block and reading it.
bool qualifies(const Block& b) {
    return b.gameObject().activeSelf() && b.column >= 0;
}

SaveManager::BlockSaveData entryOf(const Block& b) {
    return {b.mNum, b.row, b.column, b.mCoin != nullptr && b.mCoin->activeSelf()};
}

// A template because SaveMap() and saveRoutine() pass vectors with different allocators.
template <class List> void listShownBlocks(const GameObject& board, List& blocks) {
    blocks.clear();
    for (size_t i = 0; i < board.childCount(); ++i) {
        GameObject* child = board.child(i);
        if (!child->activeSelf()) continue;
        if (Block* b = child->getComponent<Block>()) blocks.emplace_back(b);
    }
}

void appendNumber(std::string& out, int32_t v) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

std::optional<int32_t> intMember(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    // The parser keeps non-negative whole numbers as unsigned. Read as int64_t,
    // 18446744073709551615 would turn into -1 and pass the range check below, so this case is
    // tested on its own.
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > uint64_t(INT32_MAX)) return std::nullopt;
        return int32_t(v);
    }
    auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
}

} // namespace

std::string SaveManager::toJson(const std::vector<BlockSaveData>& list) {
    std::string text;
    appendJson(text, list.data(), list.size());
    return text;
}

// Written by hand into a kept buffer, since every settled shot stores the board: a JSON
// array of objects with the four members in order, no white space.
void SaveManager::appendJson(std::string& out, const BlockSaveData* list, size_t count) {
    out += '[';
    for (size_t i = 0; i < count; ++i) {
        const BlockSaveData& e = list[i];
        out += i ? ",{\"Num\":" : "{\"Num\":";
        appendNumber(out, e.Num);
        out += ",\"Row\":";
        appendNumber(out, e.Row);
        out += ",\"Column\":";
        appendNumber(out, e.Column);
        out += e.HaveCoin ? ",\"HaveCoin\":true}" : ",\"HaveCoin\":false}";
    }
    out += ']';
}

void SaveManager::store(const BlockSaveData* list, size_t count) {
    PreferencesStore& prefs = Prefs::get();
    if (count == 0 || count > size_t(GameConstant::MAX_SAVED_BLOCKS)) {
        prefs.deleteKey(KEY_MAP_DATA);
        return;
    }
    std::string& text = Instance().mText;
    text.clear();
    appendJson(text, list, count);
    prefs.setString(KEY_MAP_DATA, text);
}

bool SaveManager::isCurrent(uint64_t generation) {
    return Instance().mGeneration == generation;
}

void SaveManager::beginMove(std::string_view what, int row, int column) {
    // SaveMap() normally ends the settled move here. If a hold still keeps it open, the new move
    // joins the same group and goes on under the old name, serial and time limit.
    if (mMoveOpen && mSettling) SaveMap();
    if (!mMoveOpen) {
        Prefs::get().beginGroup();
        mMoveOpen = true;
        mMoveName = what;
        mMoveRow = row;
        mMoveColumn = column;
        const uint64_t serial = ++mMoveSerial;
        // Owned by no object, so nothing the move itself does can cancel it; a move that ends
        // in time leaves it to find a later serial and do nothing.
        if (Engine::exists())
            Engine::current().invokeLater(nullptr, STUCK_MOVE_SECONDS,
                                          [serial] { Instance().endStuckMove(serial); });
    }
    // For a joined move this takes back the earlier "stored" state, so the group now waits for the
    // new move's board as well.
    mSettling = false;
    mBoardDone = false;
}

void SaveManager::abandonMove() {
    // A settling move is left to its running save. Otherwise the unchanged board counts as stored,
    // and the group closes as soon as no hold is left.
    if (!mMoveOpen || mSettling) return;
    mBoardDone = true;
    tryEndMove();
}

std::shared_ptr<void> SaveManager::holdMove() {
    if (!mMoveOpen) return nullptr;
    ++*mHolds;
    // Weak, because endStuckMove() replaces the counter: a hold dropped after that finds its own
    // counter gone and cannot lower the count of a later move.
    std::weak_ptr<int> holds = mHolds;
    // The deleter runs when the last copy is dropped, although the stored pointer is null. The
    // hold therefore tests false as a pointer, just like the empty result above.
    return std::shared_ptr<void>(nullptr, [holds](void*) {
        // A hold outliving its manager (tests reset it) has nothing to release.
        if (std::shared_ptr<int> count = holds.lock()) {
            --*count;
            Instance().tryEndMove();
        }
    });
}

void SaveManager::boardStored() {
    // A save made in the middle of a move writes into the open group but must not end it, so it is
    // ignored here.
    if (!mMoveOpen || !mSettling) return;
    mSettling = false;
    mBoardDone = true;
    tryEndMove();
}

// Called both when the board is stored and when a hold is dropped, since either may come last.
void SaveManager::tryEndMove() {
    if (!mMoveOpen || !mBoardDone || *mHolds > 0) return;
    mMoveOpen = false;
    Prefs::get().endGroup();
}

void SaveManager::endStuckMove(uint64_t serial) {
    if (!mMoveOpen || serial != mMoveSerial) return;
    std::string name = mMoveName;
    if (mMoveRow != NO_CELL) name += " row " + std::to_string(mMoveRow);
    if (mMoveColumn != NO_CELL) name += " column " + std::to_string(mMoveColumn);
    Log::error("the move (" + name + ") did not end within " + std::to_string(int(STUCK_MOVE_SECONDS)) +
               " s of game time; storing the game as it stands");
    // What the player sees is what a restart shows.
    SaveMap();
    // A hold the stuck move still has (its coin never landed) must not keep later moves open.
    mHolds = std::make_shared<int>(0);
    // SaveMap() has already closed the group if the move was settling and had no holds; a second
    // endGroup() would have no matching beginGroup().
    if (!mMoveOpen) return;
    mMoveOpen = false;
    mSettling = false;
    mBoardDone = false;
    Prefs::get().endGroup();
}

void SaveManager::SaveMap() {
    // Raised before the board is looked up, so older routines stop even when there is no board to
    // save.
    ++mGeneration;
    GameObject* board = Engine::current().find(BOARD_NAME);
    if (!board) return;
    listShownBlocks(*board, mBlocks);
    mList.clear();
    for (const Weak<Block>& w : mBlocks)
        if (Block* b = w.get(); b && qualifies(*b)) mList.push_back(entryOf(*b));
    mBlocks.clear();
    store(mList.data(), mList.size());
    boardStored();
}

Routine SaveManager::CoroutineSaveMap() {
    if (mMoveOpen) mSettling = true;
    // Raised outside the coroutine, so older saves are outdated from this call on, whenever the
    // new routine's body first runs.
    return saveRoutine(++mGeneration);
}

Routine SaveManager::saveRoutine(uint64_t generation) {
    GameObject* found = Engine::current().find(BOARD_NAME);
    if (!found) {
        // Nothing left to save: the move has nothing more to wait for.
        Instance().boardStored();
        co_return;
    }
    Weak<GameObject> board(found);
    // Each routine has its own lists (several may be under way), from the pool like its frame.
    std::vector<Weak<Block>, PoolAllocator<Weak<Block>>> blocks;
    listShownBlocks(*found, blocks);
    std::vector<BlockSaveData, PoolAllocator<BlockSaveData>> list;
    list.reserve(blocks.size());
    for (const Weak<Block>& w : blocks) {
        // Tested before anything else after each wait: an outdated routine must not call
        // boardStored(), because the move now open may be waiting for a newer save.
        if (!isCurrent(generation)) co_return;
        if (!board) {
            Instance().boardStored();
            co_return;
        }
        Block* b = w.get();
        if (!b || !qualifies(*b)) continue;
        // Entries are read in different frames and fit together only while the board rests. A move
        // that begins meanwhile makes beginMove() save at once, which outdates this routine.
        list.push_back(entryOf(*b));
        co_await NextFrame{};
    }
    if (!isCurrent(generation)) co_return;
    if (board) store(list.data(), list.size());
    Instance().boardStored();
}

std::optional<std::vector<SaveManager::BlockSaveData>> SaveManager::LoadMap() {
    PreferencesStore& prefs = Prefs::get();
    if (!prefs.hasKey(KEY_MAP_DATA)) return std::nullopt;
    nlohmann::json doc = km::parseJson(prefs.getString(KEY_MAP_DATA));
    if (!doc.is_array()) {
        Log::error(std::string("saved board ") + std::string(KEY_MAP_DATA) +
                   " is not a JSON list; starting empty");
        return std::nullopt;
    }

    std::vector<BlockSaveData> list;
    std::vector<size_t> indexOf; // each entry's place in the stored array
    // The entries left out, by their place in the array: their lines are written in that order.
    std::vector<std::pair<size_t, std::string>> dropped;
    auto drop = [&](size_t index, const char* field, const std::string& why) {
        dropped.emplace_back(index, std::string("saved board ") + std::string(KEY_MAP_DATA) + " entry " +
                                        std::to_string(index) +
                                        (field ? std::string(" (") + field + ")" : std::string()) + ": " +
                                        why + "; dropped");
    };
    for (size_t index = 0; index < doc.size(); ++index) {
        const nlohmann::json& item = doc[index];
        if (!item.is_object()) {
            drop(index, nullptr, "not an object");
            continue;
        }
        auto num = intMember(item, "Num");
        auto row = intMember(item, "Row");
        auto column = intMember(item, "Column");
        auto coin = item.find("HaveCoin");
        const char* missing = !num ? "Num" : !row ? "Row" : !column ? "Column" : nullptr;
        if (missing) {
            drop(index, missing, "missing or not a 32-bit whole number");
            continue;
        }
        if (coin == item.end() || !coin->is_boolean()) {
            drop(index, "HaveCoin", "missing or not true or false");
            continue;
        }
        list.push_back({*num, *row, *column, coin->get<bool>()});
        indexOf.push_back(index);
    }

    // What fits the board is the board's rules' to say; they also close each column up
    // towards the top, since shots land by counting a column's blocks.
    BoardModel board(BlockDataManager::boardRules());
    std::vector<BoardDrop> drops;
    board.restore(list, &drops);
    for (const BoardDrop& d : drops) {
        const BlockSaveData& e = list[size_t(d.entry)];
        const size_t index = indexOf[size_t(d.entry)];
        switch (d.why) {
        case BoardDrop::Why::RowOutside:
            drop(index, "Row", std::to_string(e.Row) + " lies outside the board");
            break;
        case BoardDrop::Why::ColumnOutside:
            drop(index, "Column", std::to_string(e.Column) + " lies outside the board");
            break;
        case BoardDrop::Why::UnknownNumber:
            drop(index, "Num", std::to_string(e.Num) + " has no row in the block table");
            break;
        case BoardDrop::Why::TooMany:
            drop(index, nullptr, "more than " + std::to_string(GameConstant::MAX_SAVED_BLOCKS) + " blocks");
            break;
        case BoardDrop::Why::CellTaken:
            drop(index, nullptr, "its cell is taken by an earlier entry");
            break;
        }
    }
    std::stable_sort(dropped.begin(), dropped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    constexpr size_t SHOWN_DROPS = 5; // a board holds 35 entries; a few lines say enough
    for (size_t i = 0; i < dropped.size() && i < SHOWN_DROPS; ++i)
        Log::error(dropped[i].second);
    if (dropped.size() > SHOWN_DROPS)
        Log::error(std::string("saved board ") + std::string(KEY_MAP_DATA) + ": " +
                   std::to_string(dropped.size()) + " entries dropped in all");
    return board.saved();
}

void SaveManager::ClearSave() {
    // Stops a running save from writing the old board back after the key is deleted.
    ++mGeneration;
    PreferencesStore& prefs = Prefs::get();
    if (prefs.hasKey(KEY_MAP_DATA)) prefs.deleteKey(KEY_MAP_DATA);
    // The rest of the new game (its cleared score) is written in this same frame and lands
    // in the same commit.
    if (mMoveOpen) {
        // Set here rather than through boardStored(), which ignores a move that is not settling; a
        // clear has to end a move in any state. Remaining holds still delay the end.
        mSettling = false;
        mBoardDone = true;
        tryEndMove();
    }
}

} // namespace km
