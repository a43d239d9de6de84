#pragma once
// The preview of the ready block.
#include "ui/BlockPreview.h"

namespace km {

class StaticBlock : public BlockPreview {
protected:
    EventName previewEvent() const override { return EventName::BLOCK_READY; }
    std::shared_ptr<const BlockTemplate> currentBlock() const override;
};

} // namespace km
