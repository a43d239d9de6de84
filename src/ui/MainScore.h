#pragma once
// Shows the best and the current score and follows both change events.
#include "engine/Behaviour.h"
#include "engine/Components.h"

namespace km {

class MainScore : public Behaviour {
public:
    ~MainScore() override;
    Text* mHighScore = nullptr;
    Text* mCurrentScore = nullptr;

    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;
    void refreshHighScore();
    void refreshCurrentScore();

private:
    void unregister();
    bool mRegistered = false;
};

} // namespace km
