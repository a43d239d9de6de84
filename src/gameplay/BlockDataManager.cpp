/*
 * Answers lookups on the block table from one static list, which the first call that needs it
 * fills and loadAllData() replaces. boardRules() joins that list with the probability table into
 * the plain numbers a board model is built from.
 */
#include "gameplay/BlockDataManager.h"

#include "gameplay/ProbabilityTemplate.h"
#include "tables/TemplateMgr.h"

#include <stdexcept>

namespace km {

std::optional<std::vector<std::shared_ptr<const BlockTemplate>>> BlockDataManager::mBlockModels;

std::shared_ptr<const BlockTemplate> BlockDataManager::getModelByNum(int num) {
    if (!mBlockModels) loadAllData();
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
    // front() on an empty vector is undefined, so the empty table has to be caught first.
    if (mBlockModels->empty()) throw std::out_of_range("the block table has no rows");
    return mBlockModels->front();
}

BoardRules BlockDataManager::boardRules() {
    if (!mBlockModels) loadAllData();
    BoardRules rules;
    rules.numbers.reserve(mBlockModels->size());
    for (const auto& row : *mBlockModels)
        rules.numbers.push_back(row->Content);
    // Position i carries the share of DRAWABLE_NUMBERS[i]; the board model maps it back through
    // its own DRAWN list, so both must keep one order.
    for (const auto& row : TemplateMgr::Instance().GetTemplateList<ProbabilityTemplate>()) {
        BoardRules::Weights w;
        w.num = row->Num;
        for (size_t i = 0; i < w.pro.size(); ++i)
            w.pro[i] = row->GetNumProbability(ProbabilityTemplate::DRAWABLE_NUMBERS[i]);
        rules.probabilities.push_back(w);
    }
    return rules;
}

} // namespace km
