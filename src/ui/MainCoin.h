#pragma once
// Shows the player's coins and follows COIN_CHANGE while it lives.
#include "engine/Behaviour.h"
#include "engine/Components.h"

namespace km {

class MainCoin : public Behaviour {
public:
    ~MainCoin() override;
    Text* mCoinValue = nullptr;

    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;
    void refreshCoin();

private:
    void unregister();
    bool mRegistered = false;
};

} // namespace km
