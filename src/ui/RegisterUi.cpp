/*
 * Fills BehaviourRegistry with the UI classes under their class names. It has to run before the
 * first lookup by name, such as the one UIManager::createView makes for an asset without a View
 * component.
 */
#include "ui/RegisterUi.h"

#include "audio/ShakeMgr.h"
#include "audio/SoundMgr.h"
#include "engine/UiAsset.h"
#include "ui/ButtonEtx.h"
#include "ui/FitScreen.h"
#include "ui/GameScenes.h"
#include "ui/LoadingScenes.h"
#include "ui/MainCoin.h"
#include "ui/MainItem.h"
#include "ui/MainMoney.h"
#include "ui/MainScore.h"
#include "ui/MoveHand.h"
#include "ui/ReserveBlock.h"
#include "ui/StaticBlock.h"
#include "ui/Tips.h"

namespace km {

// For views the key must equal the text of the ScenesName value: opening "GameScenes" passes that
// same string to BehaviourRegistry::create.
void registerUiBehaviours() {
    BehaviourRegistry::add<LoadingScenes>("LoadingScenes");
    BehaviourRegistry::add<GameScenes>("GameScenes");
    BehaviourRegistry::add<MainCoin>("MainCoin");
    BehaviourRegistry::add<MainItem>("MainItem");
    BehaviourRegistry::add<MainMoney>("MainMoney");
    BehaviourRegistry::add<MainScore>("MainScore");
    BehaviourRegistry::add<StaticBlock>("StaticBlock");
    BehaviourRegistry::add<ReserveBlock>("ReserveBlock");
    BehaviourRegistry::add<Tips>("Tips");
    BehaviourRegistry::add<MoveHand>("MoveHand");
    BehaviourRegistry::add<FitScreen>("FitScreen");
    BehaviourRegistry::add<SoundMgr>("SoundMgr");
    BehaviourRegistry::add<ShakeMgr>("ShakeMgr");
    BehaviourRegistry::add<ButtonEtx>("ButtonEtx");
}

} // namespace km
