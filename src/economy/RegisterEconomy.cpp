/*
 * Adds three panel types to BehaviourRegistry, each keyed by its CLASS_NAME, so changing that
 * constant changes the key assets must use.
 */
#include "economy/RegisterEconomy.h"

#include "economy/RedBagPanel.h"
#include "economy/WithDrawPanel.h"
#include "engine/UiAsset.h"
#include "ui/LosePanel.h"

namespace km {

void registerEconomyBehaviours() {
    BehaviourRegistry::add<LosePanel>(LosePanel::CLASS_NAME);
    BehaviourRegistry::add<RedBagPanel>(RedBagPanel::CLASS_NAME);
    BehaviourRegistry::add<WithDrawPanel>(WithDrawPanel::CLASS_NAME);
}

} // namespace km
