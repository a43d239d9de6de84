#pragma once
// Shows the count of one item (hammer or hand) and follows that item's change event.
#include "engine/Behaviour.h"
#include "engine/Components.h"
#include "framework/EventName.h"

namespace km {

class MainItem : public Behaviour {
public:
    ~MainItem() override;
    Text* mItemValue = nullptr;
    EventName mEvent = EventName::HAMMER_CHANGE; // HAMMER_CHANGE or HAND_CHANGE

    // "mEvent" is the event's name ("HAND_CHANGE") or its number.
    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;
    void refreshItem();

private:
    void unregister();
    bool mRegistered = false;
    EventName mRegisteredEvent = EventName::HAMMER_CHANGE;
};

} // namespace km
