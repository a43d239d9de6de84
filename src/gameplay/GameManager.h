#pragma once
// The state of a game beside the board: the ready and reserve numbers and the highest number
// recorded, which picks the probability row new numbers are drawn from. The numbers come from
// the game's own draws, a seed and an index stored with the board (GameRecorder), so a restart
// draws what it drew before. Also the app-level steps: start-up order, saving the board on
// focus loss and quit, the haptic tick.
#include "framework/MonoSingleton.h"
#include "gameplay/BlockTemplate.h"
#include "gameplay/BoardModel.h"
#include "gameplay/ProbabilityTemplate.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace km {

class GameManager : public MonoSingleton<GameManager> {
public:
    static constexpr const char* CLASS_NAME = "GameManager";
    enum class ChannelType : int32_t { tavo = 0, kuaishou = 1, douyin = 2, yingyongbao = 3, OPPO = 4 };

    ChannelType channelId = ChannelType::tavo;
    // For tests that script the next numbers: each is drawn from the platform's random source
    // (which they install) through the probability row, as before the draws were the game's
    // own. Such a game's record does not replay.
    static inline bool scriptedDraws = false;
    bool IsNotFirst = false; // the first-game flag; see GamePanel and Block

    const std::shared_ptr<const BlockTemplate>& ReadyBlock() const { return mReadyBlock; }
    const std::shared_ptr<const BlockTemplate>& ReserveBlock() const { return mReserveBlock; }
    void setMaxNumInScene(int value); // only ever raises the recorded number
    int maxNumInScene() const { return mMaxNumInScene; }
    const ProbabilityTemplate* proTemplate() const { return mProTemplate.get(); }

    // Posts BLOCK_READY then BLOCK_RESERVE, each as EventBus::PostEvent<BlockTemplate>(name, row):
    // listeners are EventCallBack<BlockTemplate> with a handler taking const BlockTemplate&.
    // After a shot: the reserve moves to ready and one number is drawn; where the draws then
    // stand is stored as the game's restart base.
    void createNextNum();
    // A new game: its record begins (with the ticket in hand, if any) and the pair is drawn afresh.
    void ReInit();
    // The game screen's start. A game in play goes on where the saved board left it: the
    // restart is recorded and the pair drawn from the restart base, the same pair however often
    // it starts again. With no game in play a new one begins.
    void startGame();
    void Vibrator();
    // The login and the settings fetch, both sent at once and neither awaited.
    void initNetData();

    void awake() override;
    void start() override;
    void onApplicationFocus(bool focused) override;
    void onApplicationQuit() override;
    void bindFields(const FieldBinder& fields) override;

private:
    std::shared_ptr<const BlockTemplate> mReserveBlock;
    std::shared_ptr<const BlockTemplate> mReadyBlock;
    std::shared_ptr<const ProbabilityTemplate> mProTemplate;
    int32_t mMaxNumInScene = 0;
    // The draws of the game in play, on the board's rules; none until a game began or resumed.
    std::optional<BoardModel> mNext;

    void openDraws(uint64_t index);
    // Moves the reserve to ready and draws a reserve; `fresh`: the pair starts anew.
    void advance(bool fresh);
    void postNext();
};

} // namespace km
