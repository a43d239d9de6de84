#pragma once
// The game's side of the leaderboards: a ticket fetched ahead of time, finished games submitted
// and retried until the server has them, the boards and the player's standing read for the
// panel. Nothing here makes the game wait. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace km {

struct GameTicket {
    std::string id;   // the server's signed ticket, as it gave it
    std::string seed; // decimal, below 2^32
};

struct GameSubmission {
    std::string ticket;
    int64_t score = 0;
    std::string moves; // the game's record in its text form
};

class LeaderboardClient {
public:
    static LeaderboardClient& Instance();

    // The ticket fetched for the next game, handed over once; nullopt when none came (offline,
    // no server): that game gets a local seed and counts only for the local best.
    std::optional<GameTicket> takeTicket();
    // Asks the server for the next game's ticket unless one is in hand or on its way. Called after
    // a login and when a game ends.
    void prefetchTicket();
    // Queues a finished ticketed game; it is kept until the server has answered "queued" (or
    // refused it for good), across restarts.
    void submit(const GameSubmission& game);
};

} // namespace km
