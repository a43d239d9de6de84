#include "gameplay/SaveManager.h"

#include "engine/Engine.h"
#include "framework/LogUtil.h"
#include "gameplay/Block.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameConstant.h"
#include "platform/prefs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

namespace km {

namespace {

constexpr const char* BOARD_NAME = "GamePanel";

bool qualifies(const Block& b) {
    return b.gameObject().activeSelf() && b.column >= 0;
}

SaveManager::BlockSaveData entryOf(const Block& b) {
    return {b.mNum, b.row, b.column, b.mCoin != nullptr && b.mCoin->activeSelf()};
}

std::vector<Weak<Block>> shownBlocks(const GameObject& board) {
    std::vector<Weak<Block>> blocks;
    for (size_t i = 0; i < board.childCount(); ++i) {
        GameObject* child = board.child(i);
        if (!child->activeSelf()) continue;
        if (Block* b = child->getComponent<Block>()) blocks.emplace_back(b);
    }
    return blocks;
}

std::optional<int32_t> intMember(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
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
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const BlockSaveData& e : list) {
        nlohmann::ordered_json o;
        o["Num"] = e.Num;
        o["Row"] = e.Row;
        o["Column"] = e.Column;
        o["HaveCoin"] = e.HaveCoin;
        array.push_back(std::move(o));
    }
    return array.dump();
}

void SaveManager::store(const std::vector<BlockSaveData>& list) {
    PreferencesStore& prefs = Prefs::get();
    if (list.empty() || int(list.size()) > GameConstant::MAX_SAVED_BLOCKS)
        prefs.deleteKey(KEY_MAP_DATA);
    else
        prefs.setString(KEY_MAP_DATA, toJson(list));
}

bool SaveManager::isCurrent(uint64_t generation) {
    return Instance().mGeneration == generation;
}

void SaveManager::beginMove() {
    if (mMoveOpen && mSettling) SaveMap();
    if (!mMoveOpen) {
        Prefs::get().beginGroup();
        mMoveOpen = true;
    }
    mSettling = false;
    mBoardDone = false;
}

void SaveManager::abandonMove() {
    if (!mMoveOpen || mSettling) return;
    mBoardDone = true;
    tryEndMove();
}

std::shared_ptr<void> SaveManager::holdMove() {
    if (!mMoveOpen) return nullptr;
    ++*mHolds;
    std::weak_ptr<int> holds = mHolds;
    return std::shared_ptr<void>(nullptr, [holds](void*) {
        // A hold outliving its manager (tests reset it) has nothing to release.
        if (std::shared_ptr<int> count = holds.lock()) {
            --*count;
            Instance().tryEndMove();
        }
    });
}

void SaveManager::boardStored() {
    if (!mMoveOpen || !mSettling) return;
    mSettling = false;
    mBoardDone = true;
    tryEndMove();
}

void SaveManager::tryEndMove() {
    if (!mMoveOpen || !mBoardDone || *mHolds > 0) return;
    mMoveOpen = false;
    Prefs::get().endGroup();
}

void SaveManager::SaveMap() {
    ++mGeneration;
    GameObject* board = Engine::current().find(BOARD_NAME);
    if (!board) return;
    std::vector<BlockSaveData> list;
    for (const Weak<Block>& w : shownBlocks(*board))
        if (Block* b = w.get(); b && qualifies(*b)) list.push_back(entryOf(*b));
    store(list);
    boardStored();
}

Routine SaveManager::CoroutineSaveMap() {
    if (mMoveOpen) mSettling = true;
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
    std::vector<Weak<Block>> blocks = shownBlocks(*found);
    std::vector<BlockSaveData> list;
    list.reserve(blocks.size());
    for (const Weak<Block>& w : blocks) {
        if (!isCurrent(generation)) co_return;
        if (!board) {
            Instance().boardStored();
            co_return;
        }
        Block* b = w.get();
        if (!b || !qualifies(*b)) continue;
        list.push_back(entryOf(*b));
        co_await NextFrame{};
    }
    if (!isCurrent(generation)) co_return;
    if (board) store(list);
    Instance().boardStored();
}

std::optional<std::vector<SaveManager::BlockSaveData>> SaveManager::LoadMap() {
    PreferencesStore& prefs = Prefs::get();
    if (!prefs.hasKey(KEY_MAP_DATA)) return std::nullopt;
    nlohmann::json doc = nlohmann::json::parse(prefs.getString(KEY_MAP_DATA), nullptr, false);
    if (!doc.is_array()) {
        LogUtil::E("saved board does not parse; starting empty");
        return std::nullopt;
    }

    std::vector<BlockSaveData> list;
    std::array<bool, GameConstant::ROW * GameConstant::COLUMN> taken{};
    size_t dropped = 0;
    for (const nlohmann::json& item : doc) {
        if (!item.is_object()) {
            ++dropped;
            continue;
        }
        auto num = intMember(item, "Num");
        auto row = intMember(item, "Row");
        auto column = intMember(item, "Column");
        auto coin = item.find("HaveCoin");
        bool ok = num && row && column && coin != item.end() && coin->is_boolean();
        ok = ok && *row >= 0 && *row < GameConstant::ROW && *column >= 0 && *column < GameConstant::COLUMN;
        ok = ok && *num > 0 && BlockDataManager::getModelByNum(*num) != nullptr;
        ok = ok && int(list.size()) < GameConstant::MAX_SAVED_BLOCKS;
        if (ok) {
            bool& cell = taken[size_t(*row * GameConstant::COLUMN + *column)];
            ok = !cell;
            cell = true;
        }
        if (!ok) {
            ++dropped;
            continue;
        }
        list.push_back({*num, *row, *column, coin->get<bool>()});
    }
    if (dropped > 0) LogUtil::E("saved board: dropped " + std::to_string(dropped) + " entries");

    // Shots land by counting a column's blocks, so a column must stack from the top with no
    // gap: close any up, keeping the blocks' order.
    for (int c = 0; c < GameConstant::COLUMN; ++c) {
        std::vector<BlockSaveData*> column;
        for (BlockSaveData& e : list)
            if (e.Column == c) column.push_back(&e);
        std::stable_sort(column.begin(), column.end(),
                         [](const BlockSaveData* a, const BlockSaveData* b) { return a->Row > b->Row; });
        int r = GameConstant::ROW - 1;
        for (BlockSaveData* e : column)
            e->Row = r--;
    }
    return list;
}

void SaveManager::ClearSave() {
    ++mGeneration;
    PreferencesStore& prefs = Prefs::get();
    if (prefs.hasKey(KEY_MAP_DATA)) prefs.deleteKey(KEY_MAP_DATA);
    // The rest of the new game (its cleared score) is written in this same frame and lands
    // in the same commit.
    if (mMoveOpen) {
        mSettling = false;
        mBoardDone = true;
        tryEndMove();
    }
}

} // namespace km
