#pragma once
// The weekly and the all-time board, the player's rank and name on the board shown, and a
// button that asks the server for another name. Everything shown comes from the server, asked
// when the panel opens and when a tab is pressed; with no answer the panel says "离线". Main
// thread only.
#include "engine/Components.h"
#include "net/LeaderboardClient.h"
#include "ui/BaseView.h"

#include <array>
#include <string>

namespace km {

class LeaderboardPanel : public BaseView<LeaderboardPanel>, public LeaderboardListener {
public:
    static constexpr const char* CLASS_NAME = "LeaderboardPanel";
    static constexpr const char* TEXT_LOADING = "加载中…";
    static constexpr const char* TEXT_OFFLINE = "离线";
    static constexpr const char* TEXT_EMPTY = "暂无记录";
    static constexpr const char* TEXT_NONE = "-";
    static constexpr size_t ROWS = 10;

    static const HandlerTable<LeaderboardPanel>& handlers();

    ~LeaderboardPanel() override;
    void OnStart() override;
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::PANEL; }

    void DoClose(GameObject* btn);
    void DoWeek(GameObject* btn);
    void DoAll(GameObject* btn);
    void DoRename(GameObject* btn);

    BoardKind board() const { return mBoard; }

private:
    struct Row {
        GameObject* root = nullptr;
        Text* rank = nullptr;
        Text* name = nullptr;
        Text* score = nullptr;
    };
    void show(BoardKind board);
    void onTop(uint64_t ask, const std::optional<std::vector<BoardRow>>& rows) override;
    void onStanding(uint64_t ask, const std::optional<BoardStanding>& standing) override;
    void onName(uint64_t ask, const std::optional<std::string>& name) override;
    void setText(Text* text, const std::string& value);

    BoardKind mBoard = BoardKind::Week;
    // Answers of an earlier ask (another tab pressed since) are not shown. The boards are asked
    // with odd numbers, renames with even ones, so neither takes the other's answer.
    uint64_t mAsk = 1;
    uint64_t mRenameAsk = 0;
    std::array<Row, ROWS> mRows{};
    Text* mStatus = nullptr;
    Text* mMyRank = nullptr;
    Text* mMyName = nullptr;
    GameObject* mWeekOn = nullptr;
    GameObject* mAllOn = nullptr;
    Text* mWeekLabel = nullptr;
    Text* mAllLabel = nullptr;
    bool mRenaming = false;
};

} // namespace km
