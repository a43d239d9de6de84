/*
 * Passes the end of the hammer's particle effect on to the bound block, if there is one.
 */
#include "gameplay/ParticleHammer.h"

#include "engine/UiAsset.h"
#include "gameplay/Block.h"

namespace km {

void ParticleHammer::bindFields(const FieldBinder& fields) {
    mParentBlock = fields.component<Block>("mParentBlock");
}

void ParticleHammer::OnParticleSystemStopped() {
    if (mParentBlock) mParentBlock->finishHammer();
}

} // namespace km
