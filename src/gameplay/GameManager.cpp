/*
 * Keeps the ready and reserve numbers in step with the highest number reached and posts both to
 * listeners. The numbers come from a board model used for its draws alone, as no block is placed
 * on it here. Each route to a new pair runs in one order: open the draws if needed, advance them,
 * then post the rows. The recorder supplies the seed and index, so a game must be in play there
 * before the draws open.
 */
#include "gameplay/GameManager.h"

#include "audio/ShakeMgr.h"
#include "economy/DataManager.h"
#include "framework/EventBus.h"
#include "framework/LogUtil.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameRecorder.h"
#include "gameplay/SaveManager.h"
#include "net/HttpManager.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "tables/TemplateMgr.h"
#include "ui/UIManager.h"

namespace km {

void GameManager::awake() {
    MonoSingleton::awake();
    setMaxNumInScene(16);
}

// A channel text that matches no entry leaves channelId as it was.
void GameManager::bindFields(const FieldBinder& fields) {
    std::string channel = fields.text("channelId", "tavo");
    static const std::pair<const char*, ChannelType> kChannels[] = {{"tavo", ChannelType::tavo},
                                                                    {"kuaishou", ChannelType::kuaishou},
                                                                    {"douyin", ChannelType::douyin},
                                                                    {"yingyongbao", ChannelType::yingyongbao},
                                                                    {"OPPO", ChannelType::OPPO}};
    for (auto& [name, value] : kChannels)
        if (channel == name) channelId = value;
}

void GameManager::start() {
    DataManager::setRegTime();
    DataManager::setLoginTime();
    UIManager::Instance().openScenes("LoadingScenes");
    initNetData();
}

void GameManager::initNetData() {
    HttpManager::Instance().login();
    HttpManager::Instance().getConfig();
}

void GameManager::onApplicationFocus(bool focused) {
    if (focused) return;
    SaveManager::Instance().SaveMap();
    // A game in the background may be killed without another frame: store now. In the middle
    // of a move this stores nothing, and the store keeps the state before the move.
    Prefs::get().commit();
}

void GameManager::onApplicationQuit() {
    SaveManager::Instance().SaveMap();
}

// The guard also skips the table lookup when nothing rises: with 16 recorded, 8 or 16 returns at
// once and 32 fetches a new row.
void GameManager::setMaxNumInScene(int value) {
    if (mMaxNumInScene >= value) return;
    mMaxNumInScene = value;
    mProTemplate =
        TemplateMgr::Instance().GetTemplateByPropValue<ProbabilityTemplate>("Num", std::int32_t(value));
}

void GameManager::openDraws(uint64_t index) {
    mNext.emplace(BlockDataManager::boardRules(), BoardDraws(GameRecorder::seed(), index));
    mNext->raiseHighest(mMaxNumInScene);
}

void GameManager::createNextNum() {
    if (!mNext) {
        // Asked before the screen started a game: the one in play, else a new one.
        if (!GameRecorder::inPlay()) GameRecorder::begin(!IsNotFirst);
        openDraws(GameRecorder::drawBase());
    }
    // Merges may have raised the recorded number since the last draw, and the model must know
    // before it draws.
    mNext->raiseHighest(mMaxNumInScene);
    advance(false);
    GameRecorder::setDrawBase(mNext->draws().index());
    postNext();
}

void GameManager::startGame() {
    if (GameRecorder::inPlay()) {
        GameRecorder::record(GameMove::restart());
    } else {
        GameRecorder::begin(!IsNotFirst);
    }
    // The restart base is read but not moved here, which is why starting again repeats the pair.
    openDraws(GameRecorder::drawBase());
    advance(true);
    postNext();
}

void GameManager::advance(bool fresh) {
    if (!scriptedDraws) {
        mNext->nextNumbers(!IsNotFirst);
        return;
    }
    const int32_t num = IsNotFirst && mProTemplate ? mProTemplate->GetValueByProbability() : 2;
    // With reserve 4 and a draw of 8, a shot gives ready 4 and reserve 8; a fresh pair, or one
    // with no reserve yet, gives 8 and 8.
    mNext->setNext(fresh || mNext->reserve() <= 0 ? num : mNext->reserve(), num);
}

void GameManager::postNext() {
    const int num = mNext->reserve();
    mReadyBlock = BlockDataManager::getModelByNum(mNext->ready());
    mReserveBlock = BlockDataManager::getModelByNum(num);
    if (!mReadyBlock || !mReserveBlock) {
        // The block table lacks a number play reached; the previews keep what they show.
        Log::error("Templates/block has no row for " + std::to_string(num) + ", which was drawn");
        return;
    }
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_READY, *mReadyBlock);
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_RESERVE, *mReserveBlock);
}

void GameManager::ReInit() {
    // Set directly because setMaxNumInScene refuses to lower the number, and before openDraws,
    // which hands it to the new model.
    mMaxNumInScene = 16;
    mProTemplate =
        TemplateMgr::Instance().GetTemplateByPropValue<ProbabilityTemplate>("Num", std::int32_t(16));
    mReserveBlock.reset();
    mReadyBlock.reset();
    GameRecorder::begin(!IsNotFirst);
    openDraws(0);
    mNext->newGame(!IsNotFirst);
    // Scripted numbers replace both halves of the pair newGame has just drawn.
    if (scriptedDraws) advance(true);
    postNext();
}

void GameManager::Vibrator() {
    if (ShakeMgr::Instance()->IsOpen()) Engine::current().device().selectionHaptic();
}

} // namespace km
