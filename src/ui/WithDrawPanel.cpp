/*
 * Shows the balance, tracks which amount toggle was switched on last and answers the buttons with
 * tips. OnStart looks up the widgets and hooks the toggles, whose changes reach onToggleChanged
 * and set money. DoWithDraw later compares that amount with the stored balance.
 */
#include "ui/WithDrawPanel.h"

#include "economy/DataManager.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

#include "ui/ShownValue.h"
#include <string_view>
#include <vector>

namespace km {

namespace {

// The search resumes after the inserted text, so a replacement is not scanned again. from must not
// be empty: it would match at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void showTip(std::string_view text) {
    if (Tips* tips = Tips::Instance()) tips->Init(text);
}

} // namespace

const HandlerTable<WithDrawPanel>& WithDrawPanel::handlers() {
    static const HandlerTable<WithDrawPanel> table{
        {"DoClose", &WithDrawPanel::DoClose},
        {"DoWithDrawList", &WithDrawPanel::DoWithDrawList},
        {"DoWithDraw", &WithDrawPanel::DoWithDraw},
    };
    return table;
}

void WithDrawPanel::OnStart() {
    mCurrentMoney = getTransformWithName("CurrentMoney").getComponent<Text>();
    mToggleGroup = &getTransformWithName("Group");
    std::vector<Toggle*> toggles;
    mToggleGroup->getComponentsInChildren(toggles, false);
    Weak<WithDrawPanel> self(this);
    for (Toggle* toggle : toggles) {
        Weak<Toggle> bound(toggle);
        // The listener holds both ends weakly, so a change reported after the panel or the toggle
        // is gone does nothing.
        toggle->onValueChanged.push_back([self, bound](bool isOn) {
            if (self && bound) self->onToggleChanged(*bound, isOn);
        });
    }
}

// Runs again when a panel above closes, which refreshes a balance that changed meanwhile.
void WithDrawPanel::OnResume() {
    if (mCurrentMoney)
        mCurrentMoney->text =
            ShownValue::balance(DataManager::KEY_MONEY, DataManager::getMoney()).toF2() + "元";
}

void WithDrawPanel::onToggleChanged(Toggle& toggle, bool isOn) {
    Text* label = toggle.gameObject().getComponentInChildren<Text>(true);
    if (!label) return;
    const std::string read = label->text;
    std::string recoloured = read;
    // Switching off recolours but leaves money alone, so it does not matter whether the old
    // toggle's off event comes before or after the new one's on event.
    if (!isOn) {
        replaceAll(recoloured, COLOR_SELECTED, COLOR_UNSELECTED);
        label->text = recoloured;
        return;
    }
    replaceAll(recoloured, COLOR_UNSELECTED, COLOR_SELECTED);
    label->text = recoloured;
    // The first amount contained in the label wins. For a label with "200", "100" is not found,
    // "200" is, and money becomes 200.
    for (const std::string& amount : moneys)
        if (read.find(amount) != std::string::npos) {
            money = std::stof(amount);
            return;
        }
}

void WithDrawPanel::DoClose(GameObject*) {
    UIManager::Instance().closeTopView();
}

void WithDrawPanel::DoWithDrawList(GameObject*) {
    showTip(TIP_NO_RECORD);
}

// No cash-out request exists; telling a player who can cover the amount that the balance is
// short would be untrue, so that player hears that cash-out is not offered yet.
void WithDrawPanel::DoWithDraw(GameObject*) {
    // No selection and an amount that does not convert both give nullopt and the same tip. The
    // comparison is strict: with 200 selected, a balance of 150 is short, while exactly 200 covers
    // it.
    std::optional<Money> selected = money > 0 ? Money::fromDouble(money) : std::nullopt;
    if (!selected || DataManager::getMoney() < *selected)
        showTip(TIP_NOT_ENOUGH);
    else
        showTip(TIP_NOT_SUPPORTED);
}

} // namespace km
