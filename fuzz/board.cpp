// The saved board on any stored text: what it restores fits the board (one block a cell,
// numbers the block table knows, columns stacked from the top), and restoring what it
// would store again gives the same board.
#include "FuzzSupport.h"

#include "engine/MemoryPrefs.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameConstant.h"
#include "gameplay/SaveManager.h"
#include "platform/prefs.h"

#include <array>

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryPrefs prefs;
    Prefs::install(&prefs);
    prefs.setString(SaveManager::KEY_MAP_DATA, fuzz::text(data, size));
    auto list = SaveManager::Instance().LoadMap();
    if (!list) return 0;
    fuzz::require(int(list->size()) <= GameConstant::MAX_SAVED_BLOCKS,
                  "never more blocks than a board keeps");
    std::array<int, GameConstant::COLUMN> height{};
    std::array<bool, GameConstant::ROW * GameConstant::COLUMN> taken{};
    for (const auto& e : *list) {
        fuzz::require(e.Row >= 0 && e.Row < GameConstant::ROW && e.Column >= 0 &&
                          e.Column < GameConstant::COLUMN,
                      "every block lies on the board");
        fuzz::require(!taken[size_t(e.Row * GameConstant::COLUMN + e.Column)], "one block a cell");
        taken[size_t(e.Row * GameConstant::COLUMN + e.Column)] = true;
        fuzz::require(BlockDataManager::getModelByNum(e.Num) != nullptr, "every number has a look");
        ++height[size_t(e.Column)];
    }
    for (int c = 0; c < GameConstant::COLUMN; ++c)
        for (int r = GameConstant::ROW - height[size_t(c)]; r < GameConstant::ROW; ++r)
            fuzz::require(taken[size_t(r * GameConstant::COLUMN + c)],
                          "columns stack from the top without a gap");
    if (list->empty()) return 0;
    prefs.setString(SaveManager::KEY_MAP_DATA, SaveManager::toJson(*list));
    auto again = SaveManager::Instance().LoadMap();
    fuzz::require(again && *again == *list, "a stored board restores as it was");
    return 0;
}
