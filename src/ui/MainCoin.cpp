#include "ui/MainCoin.h"

#include "economy/DataManager.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"

#include "ui/ShownValue.h"
#include <string>

namespace km {

MainCoin::~MainCoin() {
    unregister();
}

void MainCoin::bindFields(const FieldBinder& fields) {
    mCoinValue = fields.component<Text>("mCoinValue");
}

void MainCoin::awake() {
    refreshCoin();
    EventBus::Instance().RegisterEvent(EventName::COIN_CHANGE, EventCallBack<>(this, &MainCoin::refreshCoin));
    mRegistered = true;
}

void MainCoin::onDestroy() {
    unregister();
}

// Also from the destructor: an engine torn down without destroy hooks must not leave a
// listener pointing at freed memory.
void MainCoin::unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    EventBus::Instance().UnRegisterEvent(EventName::COIN_CHANGE,
                                         EventCallBack<>(this, &MainCoin::refreshCoin));
}

void MainCoin::refreshCoin() {
    if (mCoinValue)
        mCoinValue->text = std::to_string(ShownValue::count(DataManager::KEY_COIN, DataManager::getCoin()));
}

} // namespace km
