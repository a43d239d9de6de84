#pragma once
// What the desktop keys do on the game's screens, as a player's touch would: a shot goes
// through the pointer (so whatever covers the board takes it), buttons are clicked by name.
#include <string>
#include <string_view>
#include <vector>

namespace km {

class Engine;
class GameObject;

// Numbered as the page's km_key takes them.
enum class KeyAction {
    Shoot,   // keys 1-5: a press and release over that column
    Back,    // Esc: closes the front panel or item mode, else pauses or resumes
    Hammer,  // H
    Hand,    // J
    Confirm, // Enter, Space: the first button of the front panel
};

// One key the game takes. Both the window and the page name a key as the DOM's
// KeyboardEvent.code does: by its place on the keyboard ("Digit1", "KeyH", "Escape").
struct KeyBinding {
    const char* code;
    KeyAction action;
    int column; // 0 to 4, for Shoot
};

// The desktop keys: 1-5 (and the keypad's) shoot, Esc and Back back, H hammer, J hand,
// Enter and Space confirm.
const std::vector<KeyBinding>& keyBindings();
// Null for a key the game does not take.
const KeyBinding* keyBinding(std::string_view code);
// The table as the page reads it: {"Digit1": [0, 0], ...}, each code's action (its number
// in KeyAction) and column.
std::string keyTableJson();

// False when nothing on screen takes the key. `column` 0 to 4, for Shoot only.
bool performKey(Engine& engine, KeyAction action, int column = 0);

// The first active object of that name in the front-most view that has one.
GameObject* frontMostNamed(Engine& engine, const std::string& name);

} // namespace km
