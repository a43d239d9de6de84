#pragma once
// The tutorial hand: swings left and right while shown, rests at the centre while hidden.
#include "engine/Behaviour.h"
#include "engine/Tween.h"

namespace km {

class MoveHand : public Behaviour {
public:
    float Distance = 400; // horizontal reach either side
    float Time = 1.5f;    // seconds per full leg

    void bindFields(const FieldBinder& fields) override;
    void onEnable() override;
    void onDisable() override;

private:
    void stopSwing();
    TweenRef mSwing;
};

} // namespace km
