// The table loader on any text: the block table and the probability table read from the
// input, the checks the game runs on its tables at start-up, and a draw from each row.
#include "FuzzSupport.h"

#include "gameplay/BlockTemplate.h"
#include "gameplay/ProbabilityTemplate.h"
#include "gameplay/TableCheck.h"
#include "platform/resources.h"
#include "tables/TemplateMgr.h"

#include <algorithm>

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = fuzz::text(data, size);
    Resources::putMemoryAsset("Templates/block", input);
    Resources::putMemoryAsset("Templates/probability", input);
    TemplateMgr mgr;

    for (const auto& row : mgr.GetTemplateList<BlockTemplate>()) {
        Color c;
        parseBlockColor(row->BgColor, c);
        parseBlockColor(row->TextColor, c);
    }
    for (const auto& row : mgr.GetTemplateList<ProbabilityTemplate>()) {
        ProbabilityTemplate copy = *row; // rows handed out are shared; draw on a copy
        copy.Init();
        fuzz::require(copy.AllRegion >= 0, "total weight is never negative");
        int n = copy.GetValueByProbability();
        const auto& numbers = ProbabilityTemplate::DRAWABLE_NUMBERS;
        fuzz::require(std::find(numbers.begin(), numbers.end(), n) != numbers.end(),
                      "a draw gives a drawable number");
    }
    mgr.GetTemplateByPropValue<ProbabilityTemplate>("Num", 64);
    TableCheck::problems(mgr);
    if (const auto* map = mgr.GetTemplates<BlockTemplate>())
        for (const auto& row : *map)
            fuzz::require(map->find(row->Id()) == row, "every row is found by its Id");
    Resources::clearMemoryAssets();
    return 0;
}
