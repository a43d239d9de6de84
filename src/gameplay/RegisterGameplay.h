#pragma once

namespace km {

// Makes the board, block and hammer-effect behaviours known to UI assets by class name.
void registerGameplayBehaviours();

} // namespace km
