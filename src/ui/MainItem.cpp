/*
 * Draws one item counter and keeps it current. The bound fields choose which event it follows,
 * awake draws the count and subscribes, and every later event redraws it through ShownValue.
 * Binding has to come before awake, which subscribes to whatever event is set by then.
 */
#include "ui/MainItem.h"

#include "economy/DataManager.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"
#include "platform/log.h"

#include "ui/ShownValue.h"
#include <string>

namespace km {

MainItem::~MainItem() {
    unregister();
}

void MainItem::bindFields(const FieldBinder& fields) {
    mItemValue = fields.component<Text>("mItemValue");
    std::string name = fields.text("mEvent");
    if (name == "HAMMER_CHANGE")
        mEvent = EventName::HAMMER_CHANGE;
    else if (name == "HAND_CHANGE")
        mEvent = EventName::HAND_CHANGE;
    else if (fields.has("mEvent")) {
        int number = fields.integer("mEvent", -1);
        // Other numbers are logged and leave mEvent as it was, so a fresh widget stays on the
        // hammer.
        if (number == int(EventName::HAMMER_CHANGE) || number == int(EventName::HAND_CHANGE))
            mEvent = EventName(number);
        else
            Log::warning("MainItem shows the hammer or the hand; ignoring mEvent " + std::to_string(number));
    }
}

void MainItem::awake() {
    refreshItem();
    // Kept apart from the public mEvent, so unregister names the event subscribed to even if
    // mEvent changes later.
    mRegisteredEvent = mEvent;
    EventBus::Instance().RegisterEvent(mRegisteredEvent, EventCallBack<>(this, &MainItem::refreshItem));
    mRegistered = true;
}

void MainItem::onDestroy() {
    unregister();
}

void MainItem::unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    EventBus::Instance().UnRegisterEvent(mRegisteredEvent, EventCallBack<>(this, &MainItem::refreshItem));
}

void MainItem::refreshItem() {
    if (!mItemValue) return;
    const std::string_view key =
        mEvent == EventName::HAND_CHANGE ? DataManager::KEY_HAND : DataManager::KEY_HAMMER;
    mItemValue->text = std::to_string(ShownValue::count(key, DataManager::getItem(mEvent)));
}

} // namespace km
