#pragma once
// The board in progress, kept in the preferences store as JSON text under "MapData". A full
// or empty board is never kept; the value is deleted instead. Main thread only.
#include "engine/Routine.h"
#include "framework/Singleton.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class SaveManager : public Singleton<SaveManager> {
public:
    static constexpr std::string_view KEY_MAP_DATA = "MapData";

    struct BlockSaveData {
        int32_t Num = 0;
        int32_t Row = 0;
        int32_t Column = 0;
        bool HaveCoin = false;
        friend bool operator==(const BlockSaveData&, const BlockSaveData&) = default;
    };

    // Saves at once; does nothing when there is no board.
    void SaveMap();
    // Saves one block per frame. Starting it, or saving or clearing otherwise, ends every
    // older save routine without writing, so the stored board is always the latest one.
    Routine CoroutineSaveMap();
    // None when nothing is stored or the text is not a JSON array. Otherwise only the entries
    // that fit the board: a well-formed entry inside the board whose number the block table
    // knows, the first one for each cell, at most 34; each column then closes up towards the
    // top so no block is left below a gap.
    std::optional<std::vector<BlockSaveData>> LoadMap();
    void ClearSave();

    static std::string toJson(const std::vector<BlockSaveData>& list);

private:
    friend class Singleton<SaveManager>;
    SaveManager() = default;
    static Routine saveRoutine(uint64_t generation);
    static bool isCurrent(uint64_t generation);
    static void store(const std::vector<BlockSaveData>& list);

    uint64_t mGeneration = 0;
};

} // namespace km
