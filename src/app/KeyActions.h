#pragma once
// What the desktop keys do on the game's screens, as a player's touch would: a shot goes
// through the pointer (so whatever covers the board takes it), buttons are clicked by name.
#include <string>

namespace km {

class Engine;
class GameObject;

enum class KeyAction {
    Shoot,   // keys 1-5: a press and release over that column
    Back,    // Esc: closes the front panel or item mode, else pauses or resumes
    Hammer,  // H
    Hand,    // J
    Confirm, // Enter, Space: the first button of the front panel
};

// False when nothing on screen takes the key. `column` 0 to 4, for Shoot only.
bool performKey(Engine& engine, KeyAction action, int column = 0);

// The first active object of that name in the front-most view that has one.
GameObject* frontMostNamed(Engine& engine, const std::string& name);

} // namespace km
