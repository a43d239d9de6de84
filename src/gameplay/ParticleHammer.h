#pragma once
// Sits on the hammer's particle effect inside a block; when the particles stop, the hammer
// has done its work and the block leaves the board.
#include "engine/Behaviour.h"

namespace km {

class Block;

class ParticleHammer : public Behaviour {
public:
    Block* mParentBlock = nullptr;

    void bindFields(const FieldBinder& fields) override;
    void OnParticleSystemStopped();
};

} // namespace km
