/*
 * Runs one envelope from showing to leaving. OnCacheShow resets the view and numbers the showing;
 * DoOpen reaches openEnvelope directly or through a rewarded ad, and the credit happens there. The
 * ways out, giving up or collecting, meet in leave, which checks the number. Ad callbacks carry
 * weak handles and do their panel work on the main thread.
 */
#include "ui/RedBagPanel.h"

#include "ads/AdManager.h"
#include "analytics/StatisticManager.h"
#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "framework/ThreadManager.h"
#include "gameplay/GamePanel.h"
#include "net/HttpDataManager.h"
#include "ui/GameScenes.h"
#include "ui/PanelName.h"
#include "ui/ShownValue.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

namespace km {

namespace {

void playSound(std::string_view name) {
    if (SoundMgr* sound = SoundMgr::Instance()) sound->PlaySound(name);
}

// Parsed on the first call and then reused. The result is dereferenced unchecked, so WITHDRAW_MIN
// must stay a text that Money::parse accepts.
const Money& hundredYuan() {
    static const Money hundred = *Money::parse(RedBagPanel::WITHDRAW_MIN);
    return hundred;
}

} // namespace

const HandlerTable<RedBagPanel>& RedBagPanel::handlers() {
    static const HandlerTable<RedBagPanel> table{
        {"DoOpen", &RedBagPanel::DoOpen},
        {"DoClose", &RedBagPanel::DoClose},
        {"DoContinue", &RedBagPanel::DoContinue},
        {"DoWithDraw", &RedBagPanel::DoWithDraw},
    };
    return table;
}

void RedBagPanel::OnStart() {
    // Looked up once, as the parked panel keeps its tree between showings. The other methods use
    // these pointers unchecked, so this has to run before the first showing.
    mUnOpen = &getTransformWithName("UnOpen");
    mOpenView = &getTransformWithName("HasOpen");
    mRewardMoney = getTransformWithName("rewardMoney").getComponent<Text>();
    mLeaveMoney = getTransformWithName("LeaveMoney").getComponent<Text>();
    mNeedMoney = getTransformWithName("NeedMoney").getComponent<Text>();
    mBtnClose = &getTransformWithName("BtnClose");
}

void RedBagPanel::OnCacheShow() {
    playSound("redCreate");
    GamePanel::mergeCount = 0;
    StatisticManager::Instance().sendEvent("red_cash_dialog_show", StatisticEnum::ANALYTICS);
    // A new number makes an interstitial close left from an earlier showing fail the test in
    // leave.
    ++mShowing;
    mOpened = false;
    mOpenView->setActive(false);
    mUnOpen->setActive(true);
    mBtnClose->setActive(false);
    // A showing cut short must not reveal the next one's give-up early.
    cancelInvoke(mShowCloseTask);
    mShowCloseTask = invokeLater(CLOSE_DELAY, [this] { showClose(); });
}

void RedBagPanel::showClose() {
    mBtnClose->setActive(true);
}

void RedBagPanel::DoOpen(GameObject*) {
    // Once credited, further presses neither report a click nor start another video.
    if (mOpened) return;
    StatisticManager::Instance().sendEvent("red_cash_dialog_click_open", StatisticEnum::ANALYTICS);
    if (DataManager::getMoney().isZero())
        StatisticManager::Instance().sendEvent("red_first_show", StatisticEnum::ANALYTICS);
    if (DataManager::getMoney().isZero()) {
        openEnvelope();
        return;
    }
    AdManager* ads = AdManager::Instance();
    // With no video loaded the envelope stays shut, and the player can press again later or give
    // up.
    if (!ads->hasRewardAd()) return;
    Weak<RedBagPanel> self(this);
    // Runs on the SDK's thread: only hand over.
    ads->showRewardAd([self](const std::string&) {
        StatisticManager::Instance().sendEvent("red_cash_dialog_rv_show", StatisticEnum::ANALYTICS);
        ThreadManager::runOnMainThread([self] {
            if (RedBagPanel* panel = self.get()) panel->openEnvelope();
        });
    });
}

// A video watched is paid even if the panel went meanwhile; but one envelope pays once.
void RedBagPanel::openEnvelope() {
    if (mOpened) return;
    mOpened = true;
    mOpenView->setActive(true);
    mUnOpen->setActive(false);
    openBagSuccess();
}

void RedBagPanel::openBagSuccess() {
    // Chosen before the credit, since the tier depends on the balance and addMoney changes it.
    RewardInfo r = RewardManager::getNextReward();
    mRewardMoney->text = r.reward.toF2();
    DataManager::addMoney(r.reward);
    Money balance = ShownValue::balance(DataManager::KEY_MONEY, DataManager::getMoney());
    mLeaveMoney->text = balance.toF2() + "元";
    // The balance is read after the credit, so the remainder counts this reward: a balance of
    // 30.50 leaves 69.50 to go.
    mNeedMoney->text = (hundredYuan() - balance).toF2();
    StatisticManager::Instance().sendEvent("money_get", StatisticEnum::ANALYTICS,
                                           {{"money_get_number", r.reward}});
}

void RedBagPanel::DoClose(GameObject*) {
    StatisticManager::Instance().sendEvent("red_cash_dialog_click_giveup", StatisticEnum::ANALYTICS);
    DataManager::addRedBagGiveUpNum();
    int n = DataManager::getRedBagGiveUpNum();
    int k = HttpDataManager::GetConfigInfo().closeDialog();
    AdManager* ads = AdManager::Instance();
    // A k of 0 turns the interstitial off and, being tested first, keeps the modulo from dividing
    // by zero. With k = 3, give-ups 3, 6 and 9 ask for an ad, while 4 and 5 close at once.
    if (k == 0 || n % k != 0 || !ads->hasInterAd()) {
        leave(mShowing);
        return;
    }
    Weak<RedBagPanel> self(this);
    // Copied now, because mShowing may have moved on by the time the ad closes: a close from
    // showing 4 must not end showing 5.
    uint64_t showing = mShowing;
    // The panel stays up while the interstitial plays; its close, on the SDK's thread, hands
    // the closing over.
    ads->showInterstitialAd([self, showing](const std::string&) {
        ThreadManager::runOnMainThread([self, showing] {
            if (RedBagPanel* panel = self.get()) panel->leave(showing);
        });
    });
}

void RedBagPanel::leave(uint64_t showing) {
    // Closing the top view blindly could close whatever came up since.
    UIManager& ui = UIManager::Instance();
    if (showing != mShowing || ui.topView() != this) return;
    ui.closeTopView();
}

void RedBagPanel::DoContinue(GameObject*) {
    // The flight uses the game screen's label, not the panel's, so it carries on after the panel
    // has closed.
    flyMoney();
    leave(mShowing);
}

void RedBagPanel::flyMoney() {
    GameScenes* scenes = GameScenes::Instance();
    GameObject* label = scenes ? scenes->FlyMoney : nullptr;
    GameObject* target = scenes ? scenes->MainMoneyFrame : nullptr;
    if (!label || !target) return;
    // An earlier flight may still be moving and fading the same label; two at once would pull it
    // both ways.
    for (TweenRef& running : mFlyTweens)
        if (Tween* t = running.get()) t->kill(false);
    mFlyTweens.clear();

    // The last flight left the label at its target, hidden and with its text faded to 0, so
    // position, visibility and alpha are all put back.
    label->rect().anchoredPosition = {0, 0};
    label->setActive(true);
    Text* text = label->getComponentInChildren<Text>(true);
    if (text) {
        text->text = mRewardMoney->text;
        text->color.a = 1;
        mFlyTweens.emplace_back(&Tweens::fade(*text, 0, FLY_SECONDS).setEase(Ease::Linear));
    }
    Weak<GameObject> flying(label);
    Tween& move = Tweens::move(*label, target->rect().worldPosition(), FLY_SECONDS);
    move.setEase(Ease::InQuad).onComplete([flying] {
        playSound("redOpen");
        if (GameObject* l = flying.get()) l->setActive(false);
    });
    mFlyTweens.emplace_back(&move);
}

void RedBagPanel::DoWithDraw(GameObject*) {
    // Tests the yuan earned in the game, not the balance on the labels. Exactly 100 is enough.
    if (DataManager::getCurrentMoney() < hundredYuan()) {
        if (Tips* tips = Tips::Instance()) tips->Init(TIP_NOT_ENOUGH);
        return;
    }
    UIManager::Instance().openPanel(toString(PanelName::WithDrawPanel));
}

} // namespace km
