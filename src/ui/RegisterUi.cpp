/*
 * Ties the class names written in UI assets to the C++ types built for them. It has to run before
 * an asset naming one of these is built. The keys are plain strings, so renaming a class here
 * without its assets breaks the link.
 */
#include "ui/RegisterUi.h"

#include "audio/ShakeMgr.h"
#include "audio/SoundMgr.h"
#include "engine/UiAsset.h"
#include "ui/ButtonEtx.h"
#include "ui/ComboMark.h"
#include "ui/FitScreen.h"
#include "ui/GameLooks.h"
#include "ui/GameScenes.h"
#include "ui/LeaderboardPanel.h"
#include "ui/LoadingScenes.h"
#include "ui/LosePanel.h"
#include "ui/MainCoin.h"
#include "ui/MainItem.h"
#include "ui/MainMoney.h"
#include "ui/MainScore.h"
#include "ui/MoveHand.h"
#include "ui/RedBagPanel.h"
#include "ui/ReserveBlock.h"
#include "ui/StaticBlock.h"
#include "ui/Tips.h"
#include "ui/WithDrawPanel.h"

namespace km {

void registerUiBehaviours() {
    BehaviourRegistry::add<LoadingScenes>("LoadingScenes");
    BehaviourRegistry::add<GameScenes>("GameScenes");
    BehaviourRegistry::add<MainCoin>("MainCoin");
    // One entry serves both items; the asset's mEvent field tells the hammer counter from the hand
    // counter.
    BehaviourRegistry::add<MainItem>("MainItem");
    BehaviourRegistry::add<MainMoney>("MainMoney");
    BehaviourRegistry::add<MainScore>("MainScore");
    BehaviourRegistry::add<StaticBlock>("StaticBlock");
    BehaviourRegistry::add<ReserveBlock>("ReserveBlock");
    BehaviourRegistry::add<Tips>("Tips");
    BehaviourRegistry::add<MoveHand>("MoveHand");
    BehaviourRegistry::add<ComboMark>("ComboMark");
    BehaviourRegistry::add<FitScreen>("FitScreen");
    BehaviourRegistry::add<SoundMgr>("SoundMgr");
    BehaviourRegistry::add<ShakeMgr>("ShakeMgr");
    BehaviourRegistry::add<ButtonEtx>("ButtonEtx");
    // Panels register under CLASS_NAME, which must match the PanelName text that openPanel is
    // given.
    BehaviourRegistry::add<LosePanel>(LosePanel::CLASS_NAME);
    BehaviourRegistry::add<RedBagPanel>(RedBagPanel::CLASS_NAME);
    BehaviourRegistry::add<WithDrawPanel>(WithDrawPanel::CLASS_NAME);
    BehaviourRegistry::add<LeaderboardPanel>(LeaderboardPanel::CLASS_NAME);
    registerGameLooks();
}

} // namespace km
