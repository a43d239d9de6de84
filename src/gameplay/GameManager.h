#pragma once
// The state of a game beside the board: the ready and reserve numbers and the highest number
// recorded, which picks the probability row new numbers are drawn from. Also the app-level
// steps: start-up order, saving the board on focus loss and quit, the haptic tick.
#include "framework/MonoSingleton.h"
#include "gameplay/BlockTemplate.h"
#include "gameplay/ProbabilityTemplate.h"

#include <cstdint>
#include <memory>

namespace km {

class GameManager : public MonoSingleton<GameManager> {
public:
    static constexpr const char* CLASS_NAME = "GameManager";
    enum class ChannelType : int32_t { tavo = 0, kuaishou = 1, douyin = 2, yingyongbao = 3, OPPO = 4 };

    ChannelType channelId = ChannelType::tavo;
    bool IsNotFirst = false; // the first-game flag; see GamePanel and Block

    const std::shared_ptr<const BlockTemplate>& ReadyBlock() const { return mReadyBlock; }
    const std::shared_ptr<const BlockTemplate>& ReserveBlock() const { return mReserveBlock; }
    void setMaxNumInScene(int value); // only ever raises the recorded number
    int maxNumInScene() const { return mMaxNumInScene; }
    const ProbabilityTemplate* proTemplate() const { return mProTemplate.get(); }

    // Posts BLOCK_READY then BLOCK_RESERVE, each as EventBus::PostEvent<BlockTemplate>(name, row):
    // listeners are EventCallBack<BlockTemplate> with a handler taking const BlockTemplate&.
    void createNextNum();
    void ReInit();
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
};

} // namespace km
