#pragma once

namespace km {

// Makes the views (the lose, red-envelope and withdraw panels too), HUD widgets, sound and
// haptics behaviours and the extended button known to UI assets by class name, and the
// game's sprite looks to the renderer.
void registerUiBehaviours();

} // namespace km
