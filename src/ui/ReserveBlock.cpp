/*
 * Reads the reserve block from an existing GameManager, or null without one.
 */
#include "ui/ReserveBlock.h"

#include "gameplay/GameManager.h"

namespace km {

std::shared_ptr<const BlockTemplate> ReserveBlock::currentBlock() const {
    GameManager* manager = GameManager::Existing();
    return manager ? manager->ReserveBlock() : nullptr;
}

} // namespace km
