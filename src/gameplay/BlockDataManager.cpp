/*
 * Finds block rows in a list cached on first use; both lookups fill it through loadAllData, and it
 * stays until that runs again.
 */
#include "gameplay/BlockDataManager.h"

#include "tables/TemplateMgr.h"

#include <stdexcept>

namespace km {

std::optional<std::vector<std::shared_ptr<const BlockTemplate>>> BlockDataManager::mBlockModels;

std::shared_ptr<const BlockTemplate> BlockDataManager::getModelByNum(int num) {
    if (!mBlockModels) loadAllData();
    // Should two rows share a Content, the earlier one wins.
    for (const auto& row : *mBlockModels) {
        if (row->Content == num) return row;
    }
    return nullptr;
}

void BlockDataManager::loadAllData() {
    mBlockModels = TemplateMgr::Instance().GetTemplateList<BlockTemplate>();
}

std::shared_ptr<const BlockTemplate> BlockDataManager::GetNextBlockModel() {
    if (!mBlockModels) loadAllData();
    // Calling front() on an empty vector is undefined behaviour.
    if (mBlockModels->empty()) throw std::out_of_range("the block table has no rows");
    return mBlockModels->front();
}

} // namespace km
