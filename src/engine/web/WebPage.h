#pragma once
// What the page's entry shares with the other entries of its module: the page's own
// services, and which game the canvas shows and the input reaches.
#include "app/GameHost.h"

#include <memory>

namespace km::web {

// The browser as a device: WebAudio, vibration, window.open, the page's device id.
std::unique_ptr<Device> pageDevice();
// `device` with the localStorage preferences and the console log.
GameServices pageServices(std::unique_ptr<Device> device);
// The game the canvas draws and the pointer and keys reach from now on (not owned; null:
// none). Whoever owns it steps its frames.
void showGame(GameHost* host);
// Builds the draw list of the shown game at the canvas's size; true when it changed.
bool buildFrame();

} // namespace km::web
