#pragma once
// A preview of one of the next blocks: its number on its background colour. It draws the
// game manager's block at creation, if there is one, and every block posted after.
#include "engine/Behaviour.h"
#include "engine/Components.h"
#include "framework/EventName.h"
#include "gameplay/BlockTemplate.h"

#include <memory>

namespace km {

class BlockPreview : public Behaviour {
public:
    ~BlockPreview() override;
    Image* mBcImage = nullptr;
    GameObject* mNum = nullptr; // carries the number's text

    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;
    void setNextBlockUI(const BlockTemplate& model);

protected:
    virtual EventName previewEvent() const = 0;
    virtual std::shared_ptr<const BlockTemplate> currentBlock() const = 0;

private:
    void unregister();
    bool mRegistered = false;
    EventName mRegisteredEvent = EventName::BLOCK_READY; // the destructor cannot ask previewEvent()
};

} // namespace km
