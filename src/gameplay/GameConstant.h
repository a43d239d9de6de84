#pragma once
// Board geometry in the board's local units (origin at its centre, y up) and the animation
// durations shared by the board, the blocks and the merge animation.
#include <cstdint>

namespace km {

class GameConstant {
public:
    GameConstant() = delete;

    static constexpr int GAME_WIDTH = 1060;  // 5 x 200 + 4 x 15
    static constexpr int GAME_HEIGHT = 1490; // 7 x 200 + 6 x 15
    static constexpr int BLOCK_SPACE = 15;
    static constexpr int BLOCK_SIZE = 200;
    static constexpr int ROW = 7;
    static constexpr int COLUMN = 5;
    static constexpr int CELL_PITCH = BLOCK_SIZE + BLOCK_SPACE;

    static constexpr float ANIMATION_DURATION = 0.4f;        // seconds: full travel, guide delay, merge
    static constexpr float MERGE_ANIMATION_DURATION = 0.15f; // seconds: one-row rise, merge steps
    static constexpr float COLOR_ANIMATION_DURATION = 0.1f;  // seconds: merge colour fades

    // The layer the blocks' hit shapes sit on.
    static constexpr int BLOCK_LAYER = 8;
    // A board holds at most this many blocks before the game is lost.
    static constexpr int MAX_SAVED_BLOCKS = ROW * COLUMN - 1;
};

} // namespace km
