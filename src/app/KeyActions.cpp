/*
 * Turns key names into game actions and carries each one out as a touch would. keyBinding() and
 * keyTableJson() read one static table, and performKey() resolves an action against the scene as
 * it stands at that moment: a shot becomes a pointer press and release, the other actions a click
 * on a button. No state is kept between keys.
 */
#include "app/KeyActions.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "gameplay/GameConstant.h"
#include "gameplay/GamePanel.h"
#include "ui/GameScenes.h"

namespace km {

namespace {

// Views sit on the layers under the UI root, the front-most last on the highest layer.
constexpr const char* LAYERS[] = {"tip", "panel", "scenes"};

// Searches depth first, a parent before its children. An inactive object ends the search of its
// whole subtree, so a hidden view never supplies a match.
GameObject* firstActive(GameObject& root, const std::string& name) {
    if (!root.activeInHierarchy()) return nullptr;
    if (root.name() == name) return &root;
    for (size_t i = 0; i < root.childCount(); ++i)
        if (GameObject* f = firstActive(*root.child(i), name)) return f;
    return nullptr;
}

// A disabled or non-interactable button is passed over, but its children are still searched.
GameObject* firstButton(GameObject& root) {
    if (!root.activeInHierarchy()) return nullptr;
    if (auto* b = root.getComponent<Button>(); b && b->enabled() && b->interactable) return &root;
    for (size_t i = 0; i < root.childCount(); ++i)
        if (GameObject* f = firstButton(*root.child(i))) return f;
    return nullptr;
}

GameObject* frontPanel(Engine& engine) {
    GameObject* canvas = engine.find("Canvas");
    GameObject* panels = canvas ? canvas->findPath("panel") : nullptr;
    if (!panels) return nullptr;
    // The index is tested before it is lowered: three children are visited as 2, 1, 0, and an
    // empty holder is not entered at all.
    for (size_t i = panels->childCount(); i-- > 0;)
        if (panels->child(i)->activeInHierarchy()) return panels->child(i);
    return nullptr;
}

// Takes null so that callers can pass a lookup's result straight in; null means the key found no
// target.
bool click(GameObject* target) {
    if (!target) return false;
    Input::click(*target);
    return true;
}

} // namespace

const std::vector<KeyBinding>& keyBindings() {
    static const std::vector<KeyBinding> table = {
        {"Digit1", KeyAction::Shoot, 0},  {"Digit2", KeyAction::Shoot, 1},
        {"Digit3", KeyAction::Shoot, 2},  {"Digit4", KeyAction::Shoot, 3},
        {"Digit5", KeyAction::Shoot, 4},  {"Numpad1", KeyAction::Shoot, 0},
        {"Numpad2", KeyAction::Shoot, 1}, {"Numpad3", KeyAction::Shoot, 2},
        {"Numpad4", KeyAction::Shoot, 3}, {"Numpad5", KeyAction::Shoot, 4},
        {"Escape", KeyAction::Back, 0},   {"BrowserBack", KeyAction::Back, 0},
        {"KeyH", KeyAction::Hammer, 0},   {"KeyJ", KeyAction::Hand, 0},
        {"Enter", KeyAction::Confirm, 0}, {"NumpadEnter", KeyAction::Confirm, 0},
        {"Space", KeyAction::Confirm, 0},
    };
    return table;
}

// The match is exact, case included. The result points into the static table, so it stays valid
// after the call.
const KeyBinding* keyBinding(std::string_view code) {
    for (const KeyBinding& b : keyBindings())
        if (code == b.code) return &b;
    return nullptr;
}

std::string keyTableJson() {
    std::string out = "{";
    for (const KeyBinding& b : keyBindings()) {
        // Only the opening brace is there before the first entry, so that one gets no comma. Codes
        // are written without escaping, so the table must not hold one with a quote or a
        // backslash.
        if (out.size() > 1) out += ",";
        out += "\"" + std::string(b.code) + "\":[" + std::to_string(int(b.action)) + "," +
               std::to_string(b.column) + "]";
    }
    return out + "}";
}

GameObject* frontMostNamed(Engine& engine, const std::string& name) {
    GameObject* canvas = engine.find("Canvas");
    if (!canvas) return nullptr;
    for (const char* layer : LAYERS) {
        GameObject* holder = canvas->findPath(layer);
        if (!holder) continue;
        for (size_t i = holder->childCount(); i-- > 0;)
            if (GameObject* found = firstActive(*holder->child(i), name)) return found;
    }
    return nullptr;
}

bool performKey(Engine& engine, KeyAction action, int column) {
    switch (action) {
    case KeyAction::Shoot: {
        GamePanel* panel = GamePanel::Existing();
        if (!panel || column < 0 || column >= GameConstant::COLUMN) return false;
        // The column's x is in the panel's own space and has to be turned into world space for the
        // pointer. True then means the touch was sent, not that a shot was fired.
        Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[size_t(column)]), 0});
        engine.input().press(at);
        engine.input().release(at);
        return true;
    }
    case KeyAction::Back:
        // An open panel takes Back for itself: if it has no active BtnClose the key does nothing,
        // rather than reaching the pause button behind it.
        if (GameObject* panel = frontPanel(engine)) return click(firstActive(*panel, "BtnClose"));
        if (GameScenes* screen = GameScenes::Instance()) {
            if (screen->prop == PropName::Prop_Hammer) return click(frontMostNamed(engine, "BtnCloseHammer"));
            if (screen->prop == PropName::Prop_Hand) return click(frontMostNamed(engine, "BtnCloseHand"));
        }
        return click(frontMostNamed(engine, "BtnPause"));
    case KeyAction::Hammer:
        return click(frontMostNamed(engine, "BtnHammer"));
    case KeyAction::Hand:
        return click(frontMostNamed(engine, "BtnHand"));
    case KeyAction::Confirm: {
        GameObject* panel = frontPanel(engine);
        // The null test has to come first, because firstButton() takes a reference.
        return panel && click(firstButton(*panel));
    }
    }
    return false;
}

} // namespace km
