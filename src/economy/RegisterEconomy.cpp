/*
 * Registers three panel classes with BehaviourRegistry, each under its own CLASS_NAME, the key by
 * which a panel is found.
 */
#include "economy/RegisterEconomy.h"

#include "engine/UiAsset.h"
#include "ui/LosePanel.h"
#include "ui/RedBagPanel.h"
#include "ui/WithDrawPanel.h"

namespace km {

void registerEconomyBehaviours() {
    BehaviourRegistry::add<LosePanel>(LosePanel::CLASS_NAME);
    BehaviourRegistry::add<RedBagPanel>(RedBagPanel::CLASS_NAME);
    BehaviourRegistry::add<WithDrawPanel>(WithDrawPanel::CLASS_NAME);
}

} // namespace km
