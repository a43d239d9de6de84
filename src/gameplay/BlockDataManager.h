#pragma once
// Block rows by number, read from the block table at first need.
#include "gameplay/BlockTemplate.h"
#include "gameplay/BoardModel.h"

#include <memory>
#include <optional>
#include <vector>

namespace km {

class BlockDataManager {
public:
    // The first row whose Content is num; null if none.
    static std::shared_ptr<const BlockTemplate> getModelByNum(int num);
    // Reads the rows again from the loader.
    static void loadAllData();
    // The table's first row; throws std::out_of_range when the table has none.
    static std::shared_ptr<const BlockTemplate> GetNextBlockModel();
    // The block and the probability table as the board model takes them.
    static BoardRules boardRules();

private:
    static std::optional<std::vector<std::shared_ptr<const BlockTemplate>>> mBlockModels;
};

} // namespace km
