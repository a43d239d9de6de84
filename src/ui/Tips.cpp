/*
 * Plays one message at a time as a tween sequence over a background and a text. Init resets both
 * to transparent at StartPos and starts the sequence, whose completion calls onFinished to hide
 * them again. mSequence refers to the running animation.
 */
#include "ui/Tips.h"

#include "engine/UiAsset.h"

namespace km {

namespace {
const Color CLEAR_WHITE = Color::white().withAlpha(0);
}

void Tips::bindFields(const FieldBinder& fields) {
    text = fields.component<Text>("text");
    Bg = fields.component<Image>("Bg");
    ShowTime = fields.number("ShowTime", ShowTime);
    HideTime = fields.number("HideTime", HideTime);
    ContinueTime = fields.number("ContinueTime", ContinueTime);
    StartPos = fields.vec2("StartPos", StartPos);
    EndPos = fields.vec2("EndPos", EndPos);
}

void Tips::Init(std::string_view str) {
    // Recorded before the widget check, so lastText also reports a message that has no widgets to
    // show it.
    sLastText = std::string(str);
    if (Tween* running = mSequence.get(); running && running->isActive()) running->kill(false);
    if (!text || !Bg) return;
    // The end of a toast clears the outline with the text; each new one wears the asset's.
    if (!mOutline) mOutline = text->outlineColor;
    text->outlineColor = *mOutline;

    Tween& sequence = Tweens::sequence();
    mSequence = &sequence;
    text->text = std::string(str);
    Bg->gameObject().setActive(true);
    rect().anchoredPosition = StartPos;
    Bg->color = CLEAR_WHITE;
    text->color = CLEAR_WHITE;

    sequence.insert(0, Tweens::fade(*Bg, 1, ShowTime));
    sequence.insert(0, Tweens::fade(*text, 1, HideTime));
    // Insert times count from the start of the sequence: by default the toast leaves at 1.0 s and
    // is gone at 1.0 + 0.5 = 1.5 s.
    sequence.insert(ContinueTime, Tweens::fade(*Bg, 0, HideTime));
    sequence.insert(ContinueTime, Tweens::fade(*text, 0, HideTime));
    sequence.insert(ContinueTime, Tweens::anchorMove(gameObject(), EndPos, HideTime));
    sequence.setRealTime();
    Weak<Tips> self(this);
    sequence.onComplete([self] {
        if (self) self->onFinished();
    });
}

// Needs no null checks on Bg and text, as Init builds the sequence only when both are set.
void Tips::onFinished() {
    mSequence.reset();
    Bg->gameObject().setActive(false);
    Bg->color = CLEAR_WHITE;
    text->color = CLEAR_WHITE;
    text->outlineColor = CLEAR_WHITE;
    rect().anchoredPosition = StartPos;
}

} // namespace km
