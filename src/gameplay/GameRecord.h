#pragma once
// A game as the moves that changed its board or its draws, in order, and its replay on the
// board model. The game keeps the record beside its saved board; the server replays a submitted
// one from its ticket's seed, so the text form is what travels and what the replay trusts.
//
// Text form: moves joined by ',':
//   S<column>        a shot into the column (0 to 4)
//   H<row><column>   the hammer on a block
//   D<row><column>   the hand on a block
//   V<view>          a revival, with the id of the rewarded view that paid for it (may be empty)
//   R                the game screen started again on the saved board
// Rows and columns are single digits, as BoardCell counts them.
#include "gameplay/BoardModel.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace km {

struct GameMove {
    enum class Kind : uint8_t { Shot, Hammer, Hand, Revive, Restart };
    Kind kind = Kind::Shot;
    BoardCell cell;   // a shot's column is cell.column; row -1
    std::string view; // a revival's rewarded view
    friend bool operator==(const GameMove&, const GameMove&) = default;

    static GameMove shot(int column) { return {Kind::Shot, {-1, column}, {}}; }
    static GameMove hammer(BoardCell c) { return {Kind::Hammer, c, {}}; }
    static GameMove hand(BoardCell c) { return {Kind::Hand, c, {}}; }
    static GameMove revive(std::string viewId) { return {Kind::Revive, {}, std::move(viewId)}; }
    static GameMove restart() { return {Kind::Restart, {}, {}}; }
};

// The longest view id a revival may carry; the server's are 32 hex digits.
constexpr size_t MAX_VIEW_ID = 64;

std::string encodeMoves(std::span<const GameMove> moves);
// nullopt for text that is not a list of moves, a view id longer than MAX_VIEW_ID or outside
// [0-9A-Za-z_-], or more than `maxMoves` moves. The empty text is the empty list.
std::optional<std::vector<GameMove>> decodeMoves(std::string_view text, size_t maxMoves);

// How the game's draws go on from a seed. The start, and every restart, draws the ready and
// reserve numbers afresh; a restart draws them from where the draws stood after the last shot
// (or the start), so restarting again and again draws the same pair each time.
struct ReplayResult {
    bool valid = false;  // every move was one the board allowed
    size_t failedAt = 0; // when not valid: the move that was refused
    bool lost = false;   // the board ended full, after a shot that merged nothing last
    int64_t score = 0;   // of every merge, as the game counts it
    int hammers = 0;     // item uses
    int hands = 0;
    std::vector<std::string> revivalViews; // in order
    int shots = 0;
    uint64_t drawIndex = 0;          // where the draws stand at the end
    std::optional<BoardModel> board; // as the moves left it
};

// `firstGame`: the game was the player's first, whose draws are 2 until its first shot has been
// released. A revival is allowed only on a full board, as the lose panel offers it.
ReplayResult replayGame(const BoardRules& rules, uint32_t seed, bool firstGame,
                        std::span<const GameMove> moves);

// Seeds travel as decimal text; nullopt unless the text is a whole number below 2^32.
std::optional<uint32_t> parseSeed(std::string_view text);

} // namespace km
