/*
 * Registers three behaviours under the names UI assets use for them, so each string must match the
 * assets.
 */
#include "gameplay/RegisterGameplay.h"

#include "engine/UiAsset.h"
#include "gameplay/Block.h"
#include "gameplay/GamePanel.h"
#include "gameplay/ParticleHammer.h"

namespace km {

void registerGameplayBehaviours() {
    BehaviourRegistry::add<Block>("Block");
    BehaviourRegistry::add<GamePanel>("GamePanel");
    BehaviourRegistry::add<ParticleHammer>("ParticleHammer");
}

} // namespace km
