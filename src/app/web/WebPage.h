#pragma once
// What the page's entry shares with the other entries of its module: the page's own
// services, and its canvas's draw list.
#include "app/GameHost.h"

#include <memory>

namespace km::web {

// The browser as a device: WebAudio, vibration, window.open, the page's device id.
std::unique_ptr<Device> pageDevice();
// `device` with the localStorage preferences and the console log.
GameServices pageServices(std::unique_ptr<Device> device);
// Builds the draw list the canvas draws from `host`'s screen at the canvas's size; true
// when it changed.
bool buildFrame(GameHost& host);

} // namespace km::web
