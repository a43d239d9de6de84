/*
 * Draws the money balance and turns its object into a button for withdrawing. After awake, two
 * paths lead in: the change event redraws the text, and a click opens the panel. Teardown may come
 * through onDestroy, the destructor or both, and mRegistered lets just the first one unsubscribe.
 */
#include "ui/MainMoney.h"

#include "economy/DataManager.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"
#include "framework/MonoSingleton.h"
#include "ui/PanelName.h"
#include "ui/ShownValue.h"
#include "ui/UIManager.h"

namespace km {

MainMoney::~MainMoney() {
    unregister();
}

void MainMoney::bindFields(const FieldBinder& fields) {
    mMoneyValue = fields.component<Text>("mMoneyValue");
}

void MainMoney::awake() {
    refreshMoney();
    EventBus::Instance().RegisterEvent(EventName::MONEY_CHANGE,
                                       EventCallBack<>(this, &MainMoney::refreshMoney));
    mRegistered = true;
    // The button's handler may outlast this component, so it holds a weak handle and a late click
    // does nothing.
    Weak<MainMoney> self(this);
    ComponentEtx::GetOrAddComponent<Button>(gameObject()).onClick.push_back([self] {
        if (self) self->goWithDraw();
    });
}

void MainMoney::onDestroy() {
    unregister();
}

void MainMoney::unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    EventBus::Instance().UnRegisterEvent(EventName::MONEY_CHANGE,
                                         EventCallBack<>(this, &MainMoney::refreshMoney));
}

void MainMoney::refreshMoney() {
    if (mMoneyValue)
        mMoneyValue->text = ShownValue::balance(DataManager::KEY_MONEY, DataManager::getMoney()).toF2();
}

void MainMoney::goWithDraw() {
    UIManager::Instance().openPanel(toString(PanelName::WithDrawPanel));
}

} // namespace km
