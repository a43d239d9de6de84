#pragma once
// The board: turns the pointer into a column, shows the aim guide, fires the ready number,
// and once everything rests lets blocks rise into gaps, checks for a red envelope, saves and
// takes the next shot. Restores the saved board when it starts. Main thread only.
#include "engine/Components.h"
#include "framework/MonoSingleton.h"
#include "gameplay/BoardModel.h"
#include "gameplay/GameConstant.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace km {

class Block;

class GamePanel : public MonoSingleton<GamePanel> {
public:
    static constexpr const char* CLASS_NAME = "GamePanel";

    // Local centres of the columns (left to right) and rows (bottom to top).
    int32_t initX[GameConstant::COLUMN] = {-430, -215, 0, 215, 430};
    static constexpr int32_t initY[GameConstant::ROW] = {-645, -430, -215, 0, 215, 430, 645};
    static constexpr float initPosY = -860; // where a block given back to the pool is parked

    bool canClick = true;
    GameObject* LeftPos = nullptr;
    GameObject* RightPos = nullptr;
    GameObject* TopPos = nullptr;
    GameObject* BottomPos = nullptr;
    float PanelMinX = 0;  // screen x of the left edge
    float BlockWidth = 0; // screen width of a column
    GameObject* mPromptObject = nullptr;
    int32_t mCurrentIndex = 0;
    // Merged neighbours since the last red envelope, shared by every board.
    static inline int32_t mergeCount = 0;

    void awake() override;
    void start() override;
    void bindFields(const FieldBinder& fields) override;

    void Init();
    void addShootClickEvent();
    void removeShootClickEvent();
    void pointerDown(const PointerEvent& e);
    void pointerMove(const PointerEvent& e);
    void pointerUp(const PointerEvent& e);
    int getColumn(float x) const;
    void showPrompt();
    Block* createBlock(int index);
    Block* createBlock(int X, int Y, int num);
    void LoadMap();
    void ReInit();
    // The revival: the blocks of the rows the board's rules clear go back to the pool.
    void revive();
    void checkAll();
    bool hasMoving() const;
    // The board takes a shot or an item: canClick, and no block travels, rises, merges, waits
    // for its check or plays an item. Items are chosen and used only then.
    bool isAtRest() const;
    // Whether a block other than `self` travels, merges, waits for its check or plays an item.
    bool anyBusyBut(const Block* self) const;

    // The row a shot into column c would land in: 6 less the blocks the column holds; -1 for
    // a full column or one off the board.
    int landingRow(int c) const;
    // The board's rules on an empty board, from the tables as they were at the first need.
    const BoardModel& rules() const;
    // The board as it stands, for the rules to decide on: every shown block in its cell, in
    // child order. A block that travels, merges or plays an item is nobody's partner, except
    // `self`, the block asking.
    BoardModel snapshot(const Block* self = nullptr) const;
    // The shown block resting in (or bound for) a cell.
    Block* blockAt(BoardCell cell) const;
    // Adds k to mergeCount without passing the 32-bit limit.
    static void addMergeCount(int k);
    // A panel that cannot be opened is logged; the shot carries on without it.
    static void openPanel(std::string_view name);

private:
    TaskHandle mPromptTask;
    mutable std::optional<BoardModel> mRules;
};

} // namespace km
