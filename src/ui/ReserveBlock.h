#pragma once
// The preview of the reserve block, the one after the ready block.
#include "ui/BlockPreview.h"

namespace km {

class ReserveBlock : public BlockPreview {
protected:
    EventName previewEvent() const override { return EventName::BLOCK_RESERVE; }
    std::shared_ptr<const BlockTemplate> currentBlock() const override;
};

} // namespace km
