#pragma once

namespace km {

// Gives the renderer the looks of the game's sprites: the toast plate, the pill buttons and
// switches, the coin, the star, a block's highlight frame, the red envelope.
void registerGameLooks();

} // namespace km
