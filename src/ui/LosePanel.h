#pragma once
// The result of a lost game with a ten-second offer to revive by watching an ad, which clears
// the three rows nearest the launcher. Declining, or letting the offer run out, ends the game.
// Main thread only; the revival ad's close arrives on the SDK's thread and is handed over.
#include "engine/Components.h"
#include "ui/BaseView.h"

#include <string>

namespace km {

class LosePanel : public BaseView<LosePanel> {
public:
    static constexpr const char* CLASS_NAME = "LosePanel";
    static constexpr float OFFER_SECONDS = 10;
    // Rows up to this one are cleared by a revival.
    static constexpr int REBORN_MAX_ROW = 2;

    GameObject* RebornUI = nullptr;
    Text* mCurrentScore = nullptr;
    Text* mMaxScore = nullptr;
    Text* mCoin = nullptr;
    Text* mMoney = nullptr;
    Image* OutCircle = nullptr;
    Image* InCircle = nullptr;
    Text* CountDown = nullptr;
    float RemainingTime = OFFER_SECONDS; // seconds of the offer left

    static const HandlerTable<LosePanel>& handlers();

    void bindFields(const FieldBinder& fields) override;
    void OnStart() override;
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::PANEL; }

    void Init();
    // One fixed step of the countdown per drawn frame, while the offer is shown.
    void update() override;
    void onApplicationQuit() override;

    // Handlers take the pressed element, or null when code calls them.
    void DoNoThanks(GameObject* btn);
    void DoReborn(GameObject* btn);
    // `view`: the server's id of the rewarded view that paid for the revival; empty when no
    // server served it.
    void Reborn(GameObject* btn, const std::string& view = {});
    void DoReplay(GameObject* btn);

    // The end of a lost game, the same whichever way the player leaves it (declined, replay
    // during the offer, quit, or a restart after the process died with the panel open): the
    // board empties and is not kept, the score counts for the best, the game's values reset.
    static void endGame();

    // Units of card left above the replay button and below it once the offer is gone.
    static constexpr float RESULT_GAP = 60;
    static constexpr float CARD_MARGIN = 70;

private:
    // The card closes up around the result and the replay button once the offer is gone.
    void layOutResultAlone();
    bool offerShown() const { return RebornUI && RebornUI->activeInHierarchy(); }
};

} // namespace km
