#pragma once
// The record of the game in play, kept beside the saved board: the seed its draws come from,
// where the draws stood after its last shot (a restart draws from there again), whether it is
// the player's first game, the server's ticket when it began with one, and its moves in their
// text form. A finished ticketed game is handed to the leaderboard once. Main thread only.
#include "gameplay/GameRecord.h"
#include "net/LeaderboardClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km {

class GameRecorder {
public:
    static constexpr std::string_view KEY_SEED = "GameSeed";     // decimal, below 2^32
    static constexpr std::string_view KEY_DRAWS = "GameDraws";   // decimal: the restart base
    static constexpr std::string_view KEY_FIRST = "GameFirst";   // 1: the player's first game
    static constexpr std::string_view KEY_TICKET = "GameTicket"; // absent: a local game
    static constexpr std::string_view KEY_MOVES = "GameMoves";   // the moves, as encodeMoves writes them

    // The game's side of the leaderboard; by default the LeaderboardClient.
    class Desk {
    public:
        virtual ~Desk() = default;
        virtual std::optional<GameTicket> takeTicket() = 0;
        virtual void prefetchTicket() = 0;
        virtual void submit(const GameSubmission& game) = 0;
    };
    // Not owned; nullptr goes back to the LeaderboardClient.
    static void setDesk(Desk* desk);
    // The seed of the next local game, once (`--seed`: the run's first game draws what the
    // board model draws from that seed); nullopt: drawn from the platform's random source.
    static void setNextLocalSeed(std::optional<uint32_t> seed);
    static Desk& desk();

    // Past any game's draws (a shot takes about one): a stored index beyond it was not written
    // by the game, and resuming there would first spin the draws for as long.
    static constexpr uint64_t MAX_DRAW_INDEX = uint64_t(1) << 24;

    // A game is in play: its seed and its restart base are stored and are ones the game writes.
    // A damaged record is logged once and counts as none, so a new one begins.
    static bool inPlay();
    // Begins a new game: the ticket in hand gives its seed, else a local one from the platform's
    // random source. The player's first game takes no ticket: its first draws are the tutorial's
    // twos, which a submission has no way to tell the server about.
    static void begin(bool firstGame);
    static uint32_t seed();
    static uint64_t drawBase();
    static void setDrawBase(uint64_t index);
    static bool firstGame();
    static std::optional<std::string> ticket();
    static std::string movesText();
    // Appends a move. A restart right after a restart changes nothing and is not kept again.
    static void record(const GameMove& move);
    // The game is over: a ticketed one goes to the leaderboard with `score`, once, and the next
    // ticket is asked for. The record is forgotten either way.
    static void end(int64_t score);
    // Forgets the record without a submission.
    static void clear();
};

} // namespace km
