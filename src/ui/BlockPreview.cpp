/*
 * Draws the current block, if there is one, and then subscribes to the event bus, so each block
 * posted later goes through the same drawing method. The subscription is dropped by whichever of
 * onDestroy and the destructor runs first.
 */
#include "ui/BlockPreview.h"

#include "engine/UiAsset.h"
#include "framework/EventBus.h"

#include <string>

namespace km {

BlockPreview::~BlockPreview() {
    unregister();
}

void BlockPreview::bindFields(const FieldBinder& fields) {
    mBcImage = fields.component<Image>("mBcImage");
    mNum = fields.object("mNum");
}

void BlockPreview::awake() {
    if (auto block = currentBlock()) setNextBlockUI(*block);
    mRegisteredEvent = previewEvent();
    EventBus::Instance().RegisterEvent(mRegisteredEvent,
                                       EventCallBack<BlockTemplate>(this, &BlockPreview::setNextBlockUI));
    mRegistered = true;
}

void BlockPreview::onDestroy() {
    unregister();
}

void BlockPreview::unregister() {
    // Makes a second call do nothing, and also covers a preview destroyed before awake() ran.
    if (!mRegistered) return;
    mRegistered = false;
    EventBus::Instance().UnRegisterEvent(mRegisteredEvent,
                                         EventCallBack<BlockTemplate>(this, &BlockPreview::setNextBlockUI));
}

// A colour text that does not parse leaves the colour it had.
void BlockPreview::setNextBlockUI(const BlockTemplate& model) {
    // Without a bound mNum, or a Text on it, the number is skipped but the background is still
    // coloured.
    Text* number = mNum ? mNum->getComponent<Text>() : nullptr;
    if (number) {
        number->text = std::to_string(model.Content);
        parseBlockColor(model.TextColor, number->color);
    }
    if (mBcImage) parseBlockColor(model.BgColor, mBcImage->color);
}

} // namespace km
