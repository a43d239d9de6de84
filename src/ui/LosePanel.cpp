#include "ui/LosePanel.h"

#include "ads/AdManager.h"
#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "framework/ThreadManager.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/SaveManager.h"
#include "ui/UIManager.h"

#include <cmath>
#include <string>
#include <vector>

namespace km {

namespace {

// Float steps drift by far less than this over the whole offer; without the slack a step
// could land a hair above a whole second (or above 0) and show or end one frame late.
constexpr float STEP_SLACK = 1e-3f;

void setText(Text* text, const std::string& value) {
    if (text) text->text = value;
}

void setFill(Image* ring, float fraction) {
    if (ring) ring->fillAmount = fraction;
}

} // namespace

const HandlerTable<LosePanel>& LosePanel::handlers() {
    static const HandlerTable<LosePanel> table{
        {"DoReplay", &LosePanel::DoReplay},
        {"DoReborn", &LosePanel::DoReborn},
        {"DoNoThanks", &LosePanel::DoNoThanks},
    };
    return table;
}

void LosePanel::bindFields(const FieldBinder& f) {
    RebornUI = f.object("RebornUI");
    mCurrentScore = f.component<Text>("mCurrentScore");
    mMaxScore = f.component<Text>("mMaxScore");
    mCoin = f.component<Text>("mCoin");
    mMoney = f.component<Text>("mMoney");
    OutCircle = f.component<Image>("OutCircle");
    InCircle = f.component<Image>("InCircle");
    CountDown = f.component<Text>("CountDown");
}

void LosePanel::OnStart() {
    StatisticManager::Instance().sendEvent("revival_show", StatisticEnum::ANALYTICS);
    Init();
    RemainingTime = OFFER_SECONDS;
}

void LosePanel::Init() {
    setText(mCurrentScore, std::to_string(DataManager::getCurrentScore()));
    setText(mMaxScore, std::to_string(DataManager::getHighScore()));
    setText(mCoin, std::to_string(DataManager::getCurrentCoin()));
    setText(mMoney, DataManager::getCurrentMoney().toF2());
}

void LosePanel::update() {
    if (!mStarted || !offerShown()) return;
    // The fixed step, not the frame's duration: the offer stands still while an ad covers
    // the game and no frames are drawn.
    RemainingTime -= float(Time::fixedDeltaTime());
    if (RemainingTime <= STEP_SLACK) {
        RemainingTime = OFFER_SECONDS;
        DoNoThanks(nullptr);
        return;
    }
    setText(CountDown, std::to_string(int(std::floor(RemainingTime + STEP_SLACK))));
    setFill(OutCircle, RemainingTime / OFFER_SECONDS);
    setFill(InCircle, RemainingTime / OFFER_SECONDS);
}

void LosePanel::endGame() {
    // The board objects go first: a board saved after this by another quit handler is then
    // empty, and an empty board is never kept.
    ObjectPoolManager::Instance()->UnSpawnAll();
    SaveManager::Instance().ClearSave();
    DataManager::setHighScore(DataManager::getCurrentScore());
    DataManager::resetCurrentScore();
}

void LosePanel::DoNoThanks(GameObject*) {
    endGame();
    if (RebornUI) RebornUI->setActive(false);
    StatisticManager::Instance().sendEvent("revival_click_no", StatisticEnum::ANALYTICS);
}

void LosePanel::DoReborn(GameObject* btn) {
    StatisticManager::Instance().sendEvent("revival_click_yes", StatisticEnum::ANALYTICS);
    AdManager* ads = AdManager::Instance();
    if (!ads->hasRewardAd()) return;
    Weak<LosePanel> self(this);
    Weak<GameObject> pressed(btn);
    // Runs on the SDK's thread: touch nothing here, hand the revival to the main thread.
    ads->showRewardAd([self, pressed](const std::string&) {
        StatisticManager::Instance().sendEvent("revival_click_rv_show", StatisticEnum::ANALYTICS);
        ThreadManager::runOnMainThread([self, pressed] {
            if (LosePanel* panel = self.get(); panel && !panel->gameObject().destroyRequested())
                panel->Reborn(pressed.get());
        });
    });
}

void LosePanel::Reborn(GameObject*) {
    // The offer may have run out while the ad played: that game is over and its board is
    // gone, so there is nothing left to revive.
    if (!offerShown()) return;
    if (GamePanel* board = GamePanel::Existing()) board->revive();
    SaveManager::Instance().SaveMap();
    UIManager::Instance().closeTopView();
}

void LosePanel::DoReplay(GameObject*) {
    // Pressed while the offer still runs, replay declines it first: the new game must not
    // start with this one's score.
    if (offerShown()) DoNoThanks(nullptr);
    if (GamePanel* board = GamePanel::Existing())
        board->ReInit();
    else
        ObjectPoolManager::Instance()->UnSpawnAll();
    GameManager::Instance()->ReInit();
    UIManager::Instance().closeTopView();
}

void LosePanel::onApplicationQuit() {
    endGame();
}

} // namespace km
