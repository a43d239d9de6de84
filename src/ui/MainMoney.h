#pragma once
// Shows the money balance with two decimals; clicking it opens the withdraw panel.
#include "engine/Behaviour.h"
#include "engine/Components.h"

namespace km {

class MainMoney : public Behaviour {
public:
    ~MainMoney() override;
    Text* mMoneyValue = nullptr;

    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;
    void refreshMoney();
    void goWithDraw();

private:
    void unregister();
    bool mRegistered = false;
};

} // namespace km
