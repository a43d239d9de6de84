/*
 * Runs the main game screen: it fits the view and its bars around the board and the banner strip,
 * starts the game, and carries out the presses on the pause, settings, item and purchase buttons.
 * The asset's references arrive in bindFields(), and OnStart() looks up the rest by child name
 * before the layout and the game need them. prop records which item overlay is open; entering an
 * item mode takes the shot handlers from the board and leaving it gives them back. Fades are kept
 * in lists, so that a new press can drop those still running.
 */
#include "ui/GameScenes.h"

#include "ui/FitScreen.h"

#include "analytics/StatisticManager.h"
#include "audio/ShakeMgr.h"
#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/UiAsset.h"
#include "gameplay/Block.h"
#include "gameplay/GameConstant.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/SaveManager.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "ui/PanelName.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

#include <charconv>

namespace km {

namespace {

// "BtnSound" holds "SoundOpen" and "SoundClose".
void showOpen(GameObject* btn, bool open) {
    // The prefix test also keeps substr(3) inside the name.
    if (!btn || btn->name().rfind("Btn", 0) != 0) return;
    const std::string what = btn->name().substr(3);
    if (GameObject* o = btn->findChild(what + "Open")) o->setActive(open);
    if (GameObject* c = btn->findChild(what + "Close")) c->setActive(!open);
}

void toast(std::string_view text) {
    if (Tips* tips = Tips::Instance()) tips->Init(text);
}

void openPage(const std::string& url) {
    if (url.empty()) {
        Log::warning("no address configured for this agreement page");
        return;
    }
    Engine::current().device().openUrl(url);
}

// The board inside this screen; the shared instance only when the screen holds none.
GamePanel* boardOf(GameObject& screen) {
    if (auto* own = screen.getComponentInChildren<GamePanel>(true)) return own;
    return GamePanel::Existing();
}

// Starts at the children, so a graphic on the root itself is left out; the item panels fade their
// own Image separately.
std::vector<Graphic*> graphicsUnder(GameObject& root, bool includeInactive) {
    std::vector<Graphic*> graphics;
    for (size_t i = 0; i < root.childCount(); ++i)
        root.child(i)->getComponentsInChildren(graphics, includeInactive);
    return graphics;
}

// An item overlay's backdrop ("...Dim") covers the HUD it replaces: were it to fade, the bar
// and the HUD beneath would show through each other. It comes and goes at once.
bool isBackdrop(const Graphic& g, const GameObject& panel) {
    // Only a direct child counts: an element named "...Dim" deeper in the panel fades with the
    // rest.
    const GameObject& o = g.gameObject();
    const std::string& name = o.name();
    return o.parent() == &panel && name.size() >= 3 && name.compare(name.size() - 3, 3, "Dim") == 0;
}

} // namespace

// Replaces the empty table of BaseView. The keys are what OnClick() makes of a button's name:
// BtnHammer looks up DoHammer. Without its entry here a button would still click audibly but do
// nothing.
const HandlerTable<GameScenes>& GameScenes::handlers() {
    static const HandlerTable<GameScenes> table{
        {"DoPause", &GameScenes::DoPause},
        {"DoResume", &GameScenes::DoResume},
        {"DoSound", &GameScenes::DoSound},
        {"DoShake", &GameScenes::DoShake},
        {"DoReturn", &GameScenes::DoReturn},
        {"DoYSXY", &GameScenes::DoYSXY},
        {"DoYHXY", &GameScenes::DoYHXY},
        {"DoHammer", &GameScenes::DoHammer},
        {"DoLeaderboard", &GameScenes::DoLeaderboard},
        {"DoHand", &GameScenes::DoHand},
        {"DoCloseHammer", &GameScenes::DoCloseHammer},
        {"DoCloseHand", &GameScenes::DoCloseHand},
        {"DoBuyHammer", &GameScenes::DoBuyHammer},
        {"DoBuyHand", &GameScenes::DoBuyHand},
        {"DoBuyMoreHammer", &GameScenes::DoBuyMoreHammer},
        {"DoBuyMoreHand", &GameScenes::DoBuyMoreHand},
    };
    return table;
}

void GameScenes::awake() {
    mInstance = this;
    // The provider asks Instance() at each call instead of capturing this, so it is not tied to
    // one screen object that may be gone by then.
    PrefabSingletonHost::setParentProvider([] {
        GameScenes* screen = Instance();
        return screen ? &screen->gameObject() : nullptr;
    });
}

// mBound records only the keys for which the asset supplied an object. part() trusts that record
// rather than the pointer, so a key must be spelled the same here and in OnStart().
void GameScenes::bindFields(const FieldBinder& fields) {
    auto bind = [&](GameObject*& field, const char* key) {
        if (GameObject* o = fields.object(key)) {
            field = o;
            mBound.insert(key);
        }
    };
    bind(HammerPanel, "HammerPanel");
    bind(HandPanel, "HandPanel");
    bind(Top, "Top");
    bind(Bottom, "Bottom");
    bind(ItemIconPosition, "ItemIconPosition");
    bind(BtnPause, "BtnPause");
    bind(BtnSound, "BtnSound");
    bind(BtnShake, "BtnShake");
    bind(Shou, "Shou");
    bind(PauseUI, "PauseUI");
    bind(EffectCoin, "EffectCoin");
    bind(CoinPos, "CoinPos");
    bind(Star, "Star");
    bind(FlyMoney, "FlyMoney");
    bind(MainMoneyFrame, "MainMoneyFrame");
    PropShowTime = fields.number("PropShowTime", PropShowTime);
    EffCoinMoveTime = fields.number("EffCoinMoveTime", EffCoinMoveTime);
    PauseUIShowOrHideTime = fields.number("PauseUIShowOrHideTime", PauseUIShowOrHideTime);
}

// Looks the child up only when the asset bound nothing under fieldName. The two names can differ:
// the field "Top" falls back to the child "TopPanel". A child that is missing as well makes
// getTransformWithName() throw, which ends OnStart() there.
GameObject& GameScenes::part(GameObject*& field, const char* fieldName, const char* childName) {
    if (!mBound.count(fieldName)) field = &getTransformWithName(childName);
    return *field;
}

void GameScenes::OnStart() {
    part(ItemIconPosition, "ItemIconPosition", "ItemIconPos");
    part(HammerPanel, "HammerPanel", "HammerPanel");
    part(HandPanel, "HandPanel", "HandPanel");
    part(Top, "Top", "TopPanel");
    part(Bottom, "Bottom", "BottomPanel");
    part(EffectCoin, "EffectCoin", "EffectCoin");
    part(CoinPos, "CoinPos", "CoinPos");
    part(Star, "Star", "Star");
    part(BtnSound, "BtnSound", "BtnSound");
    part(BtnShake, "BtnShake", "BtnShake");
    part(BtnPause, "BtnPause", "BtnPause");
    part(FlyMoney, "FlyMoney", "FlyMoney");
    part(MainMoneyFrame, "MainMoneyFrame", "MainMoney");
    // Only an overlay found by name is put into its closed state here; a bound one keeps the state
    // it came with.
    if (!mBound.count("PauseUI")) {
        part(PauseUI, "PauseUI", "GamePause").setActive(false);
        showPauseTools(true);
    }
    if (!mBound.count("Shou")) part(Shou, "Shou", "Shou").setActive(!GameManager::Instance()->IsNotFirst);

    // Passing each manager its own current state changes no setting; it applies the setting and
    // brings the button's pictures into line with it.
    checkSound(BtnSound, SoundMgr::Instance()->IsOpenSound());
    checkShake(BtnShake, ShakeMgr::Instance()->IsOpen());
    // Must come before TrimDistance(), which divides up the view height that is set here.
    MakeRoomForBanner();
    TrimDistance();
    GameManager::Instance()->startGame();
    // Once a session: the game plays on, the player should know it is not being kept.
    if (!Prefs::get().canSave()) toast(PROGRESS_NOT_SAVED);
    // Hidden directly, not through HidePropPanel(): at the start there is no fade to play and no
    // item mode to undo.
    HammerPanel->setActive(false);
    HandPanel->setActive(false);
    prop = PropName::None;
}

// Sets the state, whatever the name suggests. The pictures follow what the manager reports
// afterwards, not the value asked for.
void GameScenes::checkSound(GameObject* btn, bool bOpen) {
    SoundMgr* sound = SoundMgr::Instance();
    sound->OpenOrCloseSounds(bOpen);
    showOpen(btn, sound->IsOpenSound());
}

// Works as checkSound() does, and vibrates once when shaking ends up on. OnStart() comes through
// here too, so the screen also vibrates as it opens with the setting on.
void GameScenes::checkShake(GameObject* btn, bool bOpen) {
    ShakeMgr* shake = ShakeMgr::Instance();
    shake->OpenOrClose(bOpen);
    bool on = shake->IsOpen();
    if (on) GameManager::Instance()->Vibrator();
    showOpen(btn, on);
}

void GameScenes::DoSound(GameObject* btn) {
    checkSound(btn, !SoundMgr::Instance()->IsOpenSound());
}

void GameScenes::DoShake(GameObject* btn) {
    checkShake(btn, !ShakeMgr::Instance()->IsOpen());
}

// Shrinks the view and places it above the strip. With 1536 units left above the strip the scale
// is 1536 / 1920 = 0.8; a parent 1080 wide then gives a size of 1350 x 1920, which at 0.8 covers
// exactly 1080 x 1536. With more than 1920 left the scale stays 1 and the view just gets taller.
void GameScenes::MakeRoomForBanner() {
    GameObject* parent = gameObject().parent();
    if (!parent) return;
    const Vec2 area = parent->rect().size();
    const float above = area.y - BANNER_SPACE;
    // A parent without a size, or one no taller than the strip, would give a zero or negative
    // scale to divide by, so the layout stays as it is.
    if (area.x <= 0 || above <= 0) return;
    // The view takes the screen above the strip; where that is shorter than the reference
    // screen, all of it shrinks alike rather than the bars squeezing into the board.
    const float scale = std::min(1.0f, above / FitScreen::REFERENCE_HEIGHT);
    RectTransform& r = rect();
    // Anchor and pivot both sit at the bottom centre, so the anchored position is simply the
    // height of the strip.
    r.anchorMin = r.anchorMax = {0.5f, 0};
    r.pivot = {0.5f, 0};
    r.localScale = {scale, scale};
    r.sizeDelta = {area.x / scale, above / scale};
    r.anchoredPosition = {0, BANNER_SPACE};
    // The full-screen pages still reach the screen's bottom edge, under the strip: an empty
    // strip shows the page, and an opaque page still hides all that lies under it.
    for (const char* page : {"ScreenBg", "GamePause"})
        if (GameObject* o = gameObject().findChild(page)) {
            // The pages lie inside the scaled view, so the strip's height is divided by the scale
            // to come out right on screen. Growing by all of it and moving down by half keeps the
            // top edge in place when the pivot is centred.
            o->rect().sizeDelta.y += BANNER_SPACE / scale;
            o->rect().anchoredPosition.y -= BANNER_SPACE / scale / 2;
        }
}

void GameScenes::TrimDistance() {
    GamePanel* board = boardOf(gameObject());
    if (!board || !Top || !Bottom) {
        Log::warning("GameScenes cannot lay out its bars without the board");
        return;
    }
    // Half of the height the board leaves over. A view of 1920 and a board of 1200 give 360; the
    // top bar gets BAR_OFFSET less and the bottom bar as much more, so together they still fill
    // the 720.
    float free = (rect().size().y - board->rect().size().y) * 0.5f;
    RectTransform& top = Top->rect();
    // With both vertical anchors on the same edge, sizeDelta.y is the bar's height itself and not
    // a difference from the parent's.
    top.anchorMin.y = top.anchorMax.y = 1;
    top.pivot.y = 1;
    top.anchoredPosition.y = 0;
    top.sizeDelta.y = free - BAR_OFFSET;
    RectTransform& bottom = Bottom->rect();
    bottom.anchorMin.y = bottom.anchorMax.y = 0;
    bottom.pivot.y = 0;
    bottom.anchoredPosition.y = 0;
    bottom.sizeDelta.y = free + BAR_OFFSET;
}

// Shows one of the button's two faces: "Tools" while the game plays, "Exit" while the pause
// overlay is open.
void GameScenes::showPauseTools(bool tools) {
    if (!BtnPause) return;
    if (GameObject* t = BtnPause->findChild("Tools")) t->setActive(tools);
    if (GameObject* e = BtnPause->findChild("Exit")) e->setActive(!tools);
}

void GameScenes::killTweens(std::vector<TweenRef>& tweens) {
    for (TweenRef& t : tweens)
        if (Tween* tween = t.get()) tween->kill(false);
    tweens.clear();
}

// Toggles the pause overlay. It stays active until its fade out has ended, so a press during that
// time takes the closing branch again, from full opacity.
void GameScenes::DoPause(GameObject*) {
    if (!PauseUI) return;
    // A click during a fade takes over from it rather than fighting it.
    killTweens(mPauseTweens);
    Image* image = PauseUI->getComponent<Image>();
    const float time = PauseUIShowOrHideTime;
    if (!PauseUI->activeSelf()) {
        // Activated before its graphics are collected, because the search below leaves out
        // inactive objects.
        PauseUI->setActive(true);
        ComponentEtx::GetOrAddComponent<PressGate>(*PauseUI).open();
        StatisticManager::Instance().sendEvent("home_page_show", StatisticEnum::ANALYTICS);
        if (image) image->color.a = 0;
        std::vector<Graphic*> graphics;
        PauseUI->getComponentsInChildren(graphics, false);
        for (Graphic* g : graphics) {
            g->color.a = 0;
            mPauseTweens.emplace_back(&Tweens::fade(*g, 1, time));
        }
        if (image) mPauseTweens.emplace_back(&Tweens::fade(*image, 1, time));
        showPauseTools(false);
        return;
    }
    if (image) image->color.a = 1;
    std::vector<Graphic*> graphics;
    PauseUI->getComponentsInChildren(graphics, false);
    for (Graphic* g : graphics) {
        g->color.a = 1;
        mPauseTweens.emplace_back(&Tweens::fade(*g, 0, time));
    }
    showPauseTools(true);
    // The overlay may be destroyed before the fade ends, so the callback holds it weakly.
    Weak<GameObject> overlay(PauseUI);
    auto hide = [overlay] {
        if (overlay) overlay->setActive(false);
    };
    // The overlay is switched off only when the fade is over. Without an Image to carry the
    // callback, an empty sequence of the same length does it.
    if (image)
        mPauseTweens.emplace_back(&Tweens::fade(*image, 0, time).onComplete(hide));
    else
        mPauseTweens.emplace_back(&Tweens::sequence().insertCallback(time, hide));
}

// DoPause() toggles, so the check is what keeps this button from opening the overlay.
void GameScenes::DoResume(GameObject*) {
    if (PauseUI && PauseUI->activeSelf()) DoPause(nullptr);
}

// Drops the saved game and starts a new one. The score has to reach setHighScore() before
// resetCurrentScore() clears it.
void GameScenes::DoReturn(GameObject*) {
    SaveManager::Instance().ClearSave();
    DataManager::setHighScore(DataManager::getCurrentScore());
    DataManager::resetCurrentScore();
    if (GamePanel* board = boardOf(gameObject())) board->ReInit();
    StatisticManager::Instance().sendEvent("home_start_click", StatisticEnum::ANALYTICS);
    showPauseTools(true);
    // The overlay vanishes at once here, so a fade still under way is dropped rather than left to
    // play on a hidden page.
    killTweens(mPauseTweens);
    if (PauseUI) PauseUI->setActive(false);
    GameManager::Instance()->ReInit();
}

void GameScenes::DoYSXY(GameObject*) {
    openPage(Settings::get().urlYsxy);
}

void GameScenes::DoYHXY(GameObject*) {
    openPage(Settings::get().urlYhxy);
}

// Flies EffectCoin from startPos to Star, which is hidden until the coin lands, then parks the
// coin at CoinPos. When one of the three is missing there is no flight and cb runs immediately.
void GameScenes::DoCoinEffect(GameObject& startPos, std::function<void()> cb) {
    if (!EffectCoin || !CoinPos || !Star) {
        if (cb) cb();
        return;
    }
    Star->setActive(false);
    EffectCoin->rect().setWorldPosition(startPos.rect().worldPosition());
    Weak<GameScenes> self(this);
    Tweens::move(*EffectCoin, Star->rect().worldPosition(), EffCoinMoveTime).onComplete([self, cb] {
        if (self && self->EffectCoin && self->CoinPos && self->Star) {
            self->EffectCoin->rect().setWorldPosition(self->CoinPos->rect().worldPosition());
            self->Star->setActive(true);
        }
        // Outside the check above, so the caller's next step follows even when the screen has gone
        // during the flight.
        if (cb) cb();
    });
}

void GameScenes::DoHammer(GameObject*) {
    enterItemMode(EventName::HAMMER_CHANGE, PropName::Prop_Hammer, HammerPanel);
}

// Not while an item waits for its block: the item's overlay is the screen's mode until it is used
// or closed.
void GameScenes::DoLeaderboard(GameObject*) {
    if (prop != PropName::None) return;
    UIManager::Instance().openPanel(toString(PanelName::LeaderboardPanel));
}

void GameScenes::DoHand(GameObject*) {
    enterItemMode(EventName::HAND_CHANGE, PropName::Prop_Hand, HandPanel);
}

// Only checks that the item is in stock; nothing is spent here. The refusals come before any
// change, so a press that is turned down leaves the board and prop as they were.
void GameScenes::enterItemMode(EventName item, PropName mode, GameObject* panel) {
    // While a shot or an item resolves the item buttons are ignored: the board's blocks are
    // mid-flight and an item must not meet them there.
    GamePanel* board = boardOf(gameObject());
    if (board && !board->isAtRest()) return;
    if (DataManager::getItem(item) <= 0) {
        toast("道具不足");
        return;
    }
    // A second press for the mode already open must stop here, or the shot handlers would be
    // removed again and the overlay would fade in anew.
    if ((PauseUI && PauseUI->activeSelf()) || prop == mode) return;
    if (board) board->removeShootClickEvent();
    prop = mode;
    if (panel) ShowPropPanel(*panel);
}

// Closing twice (the close button during the item's animation, then the animation's own
// end) must not give the board its shot handlers twice.
void GameScenes::DoCloseHammer(GameObject*) {
    if (prop == PropName::Prop_Hammer) leaveItemMode(HammerPanel);
}

void GameScenes::DoCloseHand(GameObject*) {
    if (prop == PropName::Prop_Hand) leaveItemMode(HandPanel);
}

// The counterpart of enterItemMode(): it hands the shot handlers back to the board. The callers
// check prop first, so it runs once for each mode entered.
void GameScenes::leaveItemMode(GameObject* panel) {
    if (panel) HidePropPanel(*panel);
    prop = PropName::None;
    if (GamePanel* board = boardOf(gameObject())) board->addShootClickEvent();
}

// Each overlay has its own list, so showing one does not cut off the other's fade out. A panel
// other than HandPanel shares the hammer's list.
std::vector<TweenRef>& GameScenes::panelTweens(const GameObject& panel) {
    return &panel == HandPanel ? mHandTweens : mHammerTweens;
}

void GameScenes::ShowPropPanel(GameObject& panel) {
    // A close still fading out must not hide the panel once it is shown again.
    std::vector<TweenRef>& tweens = panelTweens(panel);
    killTweens(tweens);
    if (Image* image = panel.getComponent<Image>()) {
        image->color.a = 0;
        tweens.emplace_back(&Tweens::fade(*image, 1, PropShowTime));
    }
    // Inactive graphics are included because the panel itself is activated only further down.
    for (Graphic* g : graphicsUnder(panel, true)) {
        if (isBackdrop(*g, panel)) {
            g->color.a = 1;
            continue;
        }
        g->color.a = 0;
        tweens.emplace_back(&Tweens::fade(*g, 1, PropShowTime));
    }
    // The blocks can be tapped only while an item overlay is open; HidePropPanel() switches their
    // hit testers off again.
    OpenOrCloseAllGcRayInBlocks(true);
    // The size is taken at each opening, so the overlay covers the view as MakeRoomForBanner()
    // left it.
    panel.rect().setSize(rect().size());
    panel.setActive(true);
    ComponentEtx::GetOrAddComponent<PressGate>(panel).open();
    // The blocks take the item's taps from now on: not one that went down before.
    if (GamePanel* board = boardOf(gameObject()))
        ComponentEtx::GetOrAddComponent<PressGate>(board->gameObject()).open();
}

void GameScenes::HidePropPanel(GameObject& panel) {
    std::vector<TweenRef>& tweens = panelTweens(panel);
    killTweens(tweens);
    Weak<GameObject> target(&panel);
    auto hide = [target] {
        if (target) target->setActive(false);
    };
    if (Image* image = panel.getComponent<Image>()) {
        image->color.a = 1;
        tweens.emplace_back(&Tweens::fade(*image, 0, PropShowTime).onComplete(hide));
    } else {
        // A panel without a picture of its own still waits for its contents to fade.
        tweens.emplace_back(&Tweens::sequence().insertCallback(PropShowTime, hide));
    }
    // Done at once, not when the fade ends, so that a closing overlay no longer lets taps through
    // to the blocks.
    OpenOrCloseAllGcRayInBlocks(false);
    for (Graphic* g : graphicsUnder(panel, true)) {
        g->color.a = 1;
        // The backdrop gets no tween: it stays opaque until hide() switches off the whole panel.
        if (!isBackdrop(*g, panel)) tweens.emplace_back(&Tweens::fade(*g, 0, PropShowTime));
    }
}

// Shakes a column sideways, its grid cells together with the active blocks in it. A column outside
// the board is ignored.
void GameScenes::ShakeColumn(int column) {
    GamePanel* board = boardOf(gameObject());
    if (!board || column < 0 || column >= GameConstant::COLUMN) return;
    if (SoundMgr* sound = SoundMgr::Instance()) sound->PlaySound("Full");
    const float x = float(board->initX[size_t(column)]);
    std::vector<GameObject*> parts;
    // Cells are numbered row by row: column 2 consists of Cell2, Cell(COLUMN + 2) and so on.
    if (GameObject* grid = board->gameObject().findChild("Grid"))
        for (int r = 0; r < GameConstant::ROW; ++r)
            if (GameObject* cell =
                    grid->findChild("Cell" + std::to_string(r * GameConstant::COLUMN + column)))
                parts.push_back(cell);
    for (size_t i = 0; i < board->gameObject().childCount(); ++i) {
        GameObject* o = board->gameObject().child(i);
        if (Block* b = o->getComponent<Block>(); b && o->activeSelf() && b->column == column)
            parts.push_back(o);
    }
    Engine& engine = Engine::current();
    for (GameObject* part : parts) {
        // A part may still be off to one side from an earlier shake. Its tweens are ended and x is
        // taken from the board's own column position, or that offset would become its new resting
        // place.
        engine.tweens().killTargeting(part);
        const float y = part->rect().localPosition().y;
        part->rect().setLocalPosition({x, y});
        Weak<GameObject> ref(part);
        // Back where it was, unless it has left the column meanwhile (a merge took it).
        Tweens::localMove(*part, {x + SHAKE_UNITS, y}, SHAKE_LEG)
            .setLoops(4, LoopType::Yoyo)
            .onComplete([ref, x, y, column] {
                if (!ref) return;
                Block* b = ref->getComponent<Block>();
                // A grid cell has no Block and goes back in any case.
                if (!b || b->column == column) ref->rect().setLocalPosition({x, y});
            });
    }
}

// Reaches the hit testers under the board's children, but only active ones: an object inactive at
// this moment keeps its setting.
void GameScenes::OpenOrCloseAllGcRayInBlocks(bool IsOpen) {
    GamePanel* board = boardOf(gameObject());
    if (!board) return;
    std::vector<HitTester*> testers;
    for (size_t i = 0; i < board->gameObject().childCount(); ++i)
        board->gameObject().child(i)->getComponentsInChildren(testers, false);
    for (HitTester* tester : testers)
        tester->setEnabled(IsOpen);
}

void GameScenes::DoBuyHammer(GameObject* btn) {
    buyItem(btn, EventName::HAMMER_CHANGE);
}

void GameScenes::DoBuyHand(GameObject* btn) {
    buyItem(btn, EventName::HAND_CHANGE);
}

// The same purchase as DoBuyHammer(). The price is read from the pressed button, so the two
// buttons can charge differently.
void GameScenes::DoBuyMoreHammer(GameObject* btn) {
    buyItem(btn, EventName::HAMMER_CHANGE);
}

void GameScenes::DoBuyMoreHand(GameObject* btn) {
    buyItem(btn, EventName::HAND_CHANGE);
}

// "HammerPanel" leads to its child "HammerIcon". In a name without "Panel" rfind() gives npos and
// substr() keeps all of it, so "Icon" is added to the full name.
GameObject* GameScenes::iconOf(GameObject& panel) {
    const std::string& name = panel.name();
    const size_t stem = name.rfind("Panel");
    return panel.findChild(name.substr(0, stem) + "Icon");
}

// The price charged is the one written on the button.
void GameScenes::buyItem(GameObject* btn, EventName item) {
    // The price is the text whose name ends in "Coin" ("HammerCoin").
    Text* text = nullptr;
    // Stops at the first match that has a Text; a child with a fitting name but no Text is passed
    // over.
    for (size_t i = 0; btn && !text && i < btn->childCount(); ++i) {
        const std::string& name = btn->child(i)->name();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Coin") == 0)
            text = btn->child(i)->getComponent<Text>();
    }
    if (!text) {
        Log::warning("a buy button needs a text named ...\"Coin\" with its price");
        return;
    }
    // A view into the label's own string, so trimming it changes nothing on screen.
    std::string_view shown = text->text;
    while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t'))
        shown.remove_prefix(1);
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t'))
        shown.remove_suffix(1);
    int price = 0;
    const char* last = shown.data() + shown.size();
    auto [ptr, ec] = std::from_chars(shown.data(), last, price);
    // The whole label must be a number: "120" passes, while "1,200" stops at the comma and "+50"
    // fails at the sign, which from_chars() does not accept. A number too large for an int is
    // reported in ec. Zero is allowed.
    if (shown.empty() || ec != std::errc() || ptr != last || price < 0) {
        Log::warning("not a price: " + text->text);
        return;
    }
    // Having exactly the price is enough: 50 coins buy an item for 50 and leave none.
    if (DataManager::getCoin() < price) {
        toast("金币不足");
        return;
    }
    // Coins and stock change only after every check has passed, so a refused purchase costs
    // nothing.
    DataManager::addCoin(-price);
    DataManager::addItem(1, item);
}

} // namespace km
