#pragma once
// The screen the game is played on: the board, the HUD, the item overlays, the pause
// overlay, the sound and vibration switches, the tutorial hand and the coin flight. It stays
// open for the rest of the run once the loading screen opens it.
#include "engine/Tween.h"
#include "framework/EventName.h"
#include "ui/BaseView.h"
#include "ui/PropName.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace km {

class GameScenes : public BaseView<GameScenes> {
public:
    static constexpr const char* CLASS_NAME = "GameScenes";
    // The toast when the player's data folder cannot be written.
    static constexpr const char* PROGRESS_NOT_SAVED = "存储不可用，进度将无法保存";
    // Units the band between the bars sits above the screen's centre.
    static constexpr float BAR_OFFSET = 55;
    // Units along the bottom left to the banner ad (the height the game asks for on a
    // 1920-pixel screen), so it covers none of the screen's buttons.
    static constexpr float BANNER_SPACE = 100;

    // The live game screen, or null.
    static GameScenes* Instance() { return mInstance.get(); }

    GameObject* HammerPanel = nullptr;
    GameObject* HandPanel = nullptr;
    GameObject* Top = nullptr;
    GameObject* Bottom = nullptr;
    GameObject* ItemIconPosition = nullptr;
    GameObject* BtnPause = nullptr; // children "Tools" and "Exit"
    GameObject* BtnSound = nullptr; // children "Open" and "Close"
    GameObject* BtnShake = nullptr; // children "Open" and "Close"
    GameObject* Shou = nullptr;
    GameObject* PauseUI = nullptr;
    float PropShowTime = 0.2f; // seconds
    GameObject* EffectCoin = nullptr;
    GameObject* CoinPos = nullptr;
    GameObject* Star = nullptr;
    float EffCoinMoveTime = 0.5f; // seconds
    GameObject* FlyMoney = nullptr;
    GameObject* MainMoneyFrame = nullptr;
    PropName prop = PropName::None;
    float PauseUIShowOrHideTime = 0.1f; // seconds

    static const HandlerTable<GameScenes>& handlers();

    void awake() override;
    void bindFields(const FieldBinder& fields) override;
    void OnStart() override;
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::SCENES; }

    // Handlers take the pressed element, or null when code calls them.
    void DoPause(GameObject* btn);
    // The pause page's own way back to the game: closes it as the pause button does.
    void DoResume(GameObject* btn);
    void DoSound(GameObject* btn);
    void DoShake(GameObject* btn);
    void DoReturn(GameObject* btn);
    void DoYSXY(GameObject* btn);
    void DoYHXY(GameObject* btn);
    void DoHammer(GameObject* btn);
    void DoHand(GameObject* btn);
    void DoCloseHammer(GameObject* btn);
    void DoCloseHand(GameObject* btn);
    void DoBuyHammer(GameObject* btn);
    void DoBuyHand(GameObject* btn);
    void DoBuyMoreHammer(GameObject* btn);
    void DoBuyMoreHand(GameObject* btn);
    void DoLeaderboard(GameObject* btn);

    void checkSound(GameObject* btn, bool bOpen);
    void checkShake(GameObject* btn, bool bOpen);
    void TrimDistance();
    void MakeRoomForBanner();
    // Flies the coin from startPos to the star; cb runs when it lands, or at once when a part
    // of the flight is missing.
    void DoCoinEffect(GameObject& startPos, std::function<void()> cb);

    // The icon an item overlay flies to the block: "HammerPanel" holds "HammerIcon".
    static GameObject* iconOf(GameObject& panel);

    void ShowPropPanel(GameObject& panel);
    void HidePropPanel(GameObject& panel);
    // A tap on a column with no room: the column shakes and knocks ("Full").
    void ShakeColumn(int column);
    static constexpr float SHAKE_UNITS = 14;
    static constexpr float SHAKE_LEG = 0.04f; // seconds per swing; four swings

    // Lets the shown blocks of the board take the pointer, or not.
    void OpenOrCloseAllGcRayInBlocks(bool IsOpen);

private:
    void enterItemMode(EventName item, PropName mode, GameObject* panel);
    void leaveItemMode(GameObject* panel);
    void buyItem(GameObject* btn, EventName item);
    void showPauseTools(bool tools);
    void killTweens(std::vector<TweenRef>& tweens);
    std::vector<TweenRef>& panelTweens(const GameObject& panel);
    GameObject& part(GameObject*& field, const char* fieldName, const char* childName);

    static inline Weak<GameScenes> mInstance;
    std::set<std::string> mBound; // fields the asset set
    std::vector<TweenRef> mPauseTweens;
    std::vector<TweenRef> mHammerTweens;
    std::vector<TweenRef> mHandTweens;
};

} // namespace km
