#pragma once

namespace km {

// Makes the lose, red-envelope and withdraw panels known to UI assets by class name.
void registerEconomyBehaviours();

} // namespace km
