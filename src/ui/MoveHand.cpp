#include "ui/MoveHand.h"

#include "engine/UiAsset.h"

namespace km {

void MoveHand::bindFields(const FieldBinder& fields) {
    Distance = fields.number("Distance", Distance);
    Time = fields.number("Time", Time);
}

void MoveHand::onEnable() {
    stopSwing();
    Weak<MoveHand> self(this);
    mSwing = &Tweens::anchorMoveX(gameObject(), Distance, Time * 0.5f).onComplete([self] {
        if (!self) return;
        self->mSwing = &Tweens::anchorMoveX(self->gameObject(), -self->Distance, self->Time)
                            .setEase(Ease::Linear)
                            .setLoops(-1, LoopType::Yoyo);
    });
}

// Hidden, the swing stops too: left running it would fight the next one when shown again.
void MoveHand::onDisable() {
    stopSwing();
    rect().anchoredPosition.x = 0;
}

void MoveHand::stopSwing() {
    if (Tween* swing = mSwing.get()) swing->kill(false);
    mSwing.reset();
}

} // namespace km
