/*
 * Reads the ready block from an existing GameManager, or null without one.
 */
#include "ui/StaticBlock.h"

#include "gameplay/GameManager.h"

namespace km {

std::shared_ptr<const BlockTemplate> StaticBlock::currentBlock() const {
    GameManager* manager = GameManager::Existing();
    return manager ? manager->ReadyBlock() : nullptr;
}

} // namespace km
