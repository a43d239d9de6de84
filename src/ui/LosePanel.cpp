#include "ui/LosePanel.h"

#include "ads/AdManager.h"
#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "framework/ThreadManager.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/GameRecorder.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/SaveManager.h"
#include "ui/UIManager.h"

#include "ui/ShownValue.h"
#include <algorithm>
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
    setText(mCurrentScore, std::to_string(ShownValue::count(DataManager::KEY_CURRENT_SCORE,
                                                            DataManager::getCurrentScore())));
    setText(mMaxScore,
            std::to_string(ShownValue::count(DataManager::KEY_HIGH_SCORE, DataManager::getHighScore())));
    // Spending counts against the game's coins: below 0 is the game's own.
    setText(mCoin, std::to_string(DataManager::getCurrentCoin()));
    setText(mMoney,
            ShownValue::balance(DataManager::KEY_CURRENT_MONEY, DataManager::getCurrentMoney()).toF2());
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
    // Handed over before the score resets; the record goes with it, so a second end (the quit
    // handler after the button) hands over nothing.
    GameRecorder::end(DataManager::getCurrentScore());
    DataManager::setHighScore(DataManager::getCurrentScore());
    DataManager::resetCurrentScore();
}

void LosePanel::DoNoThanks(GameObject*) {
    endGame();
    if (RebornUI) RebornUI->setActive(false);
    layOutResultAlone();
    StatisticManager::Instance().sendEvent("revival_click_no", StatisticEnum::ANALYTICS);
}

void LosePanel::layOutResultAlone() {
    GameObject* card = RebornUI ? RebornUI->parent() : nullptr;
    GameObject* replay = card ? card->findChild("BtnReplay") : nullptr;
    if (!replay || replay->parent() != card) return;
    RectTransform& box = card->rect();
    // Card units, centre 0: the lowest edge of what the result shows.
    const float top = box.sizeDelta.y * 0.5f;
    float lowest = top;
    for (size_t i = 0; i < card->childCount(); ++i) {
        GameObject* c = card->child(i);
        if (c == replay || !c->activeSelf()) continue;
        lowest = std::min(lowest, c->rect().anchoredPosition.y - c->rect().sizeDelta.y * 0.5f);
    }
    RectTransform& button = replay->rect();
    button.anchoredPosition.y = lowest - RESULT_GAP - button.sizeDelta.y * 0.5f;
    const float bottom = button.anchoredPosition.y - button.sizeDelta.y * 0.5f - CARD_MARGIN;
    // The card keeps its centre on screen; what it holds moves with the new middle.
    const float shift = (top + bottom) * 0.5f;
    box.sizeDelta.y = top - bottom;
    for (size_t i = 0; i < card->childCount(); ++i)
        card->child(i)->rect().anchoredPosition.y -= shift;
}

void LosePanel::DoReborn(GameObject* btn) {
    StatisticManager::Instance().sendEvent("revival_click_yes", StatisticEnum::ANALYTICS);
    AdManager* ads = AdManager::Instance();
    if (!ads->hasRewardAd()) return;
    Weak<LosePanel> self(this);
    Weak<GameObject> pressed(btn);
    // Runs on the SDK's thread: touch nothing here, hand the revival to the main thread.
    ads->showRewardAd(
        [self, pressed, ads](const std::string&) {
            StatisticManager::Instance().sendEvent("revival_click_rv_show", StatisticEnum::ANALYTICS);
            // The view that just closed is the one that paid: one full-screen ad shows at a time.
            std::string view = ads->rewardView();
            ThreadManager::runOnMainThread([self, pressed, view] {
                if (LosePanel* panel = self.get(); panel && !panel->gameObject().destroyRequested())
                    panel->Reborn(pressed.get(), view);
            });
        },
        AD_USE_REVIVAL);
}

void LosePanel::Reborn(GameObject*, const std::string& view) {
    // The offer may have run out while the ad played: that game is over and its board is
    // gone, so there is nothing left to revive.
    if (!offerShown()) return;
    GameRecorder::record(GameMove::revive(view));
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
