#pragma once
// The leaderboards' side of the storage: game tickets, the submitted games waiting for their
// replay, and each game's verdict. A SQLite file or a PostgreSQL database, the same one the
// players live in (a revival's view is read from the ad network's table). Any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km::server {

struct GameTicket {
    std::string id; // 32 random hex digits
    int64_t userId = 0;
    uint32_t seed = 0;
    bool firstGame = false; // the device's first ticket: its game may be the player's first
    int64_t issuedMs = 0;
    int64_t gameId = 0; // the game submitted with it; 0 while unused
};

// A game as submitted, and what its verification made of it.
struct SubmittedGame {
    int64_t gameId = 0;
    int64_t userId = 0;
    std::string ticket;
    uint32_t seed = 0;
    bool firstGame = false;
    int64_t score = 0; // as the game claims it
    std::string moves;
    int64_t receivedMs = 0;
    std::string state;  // "queued", "ranked" or "refused"
    std::string reason; // why it was refused; empty otherwise
    int64_t verifiedMs = 0;
};

// What a revival's view is, as the ad network stored it.
struct RevivalEvidence {
    int64_t userId = 0;
    std::string use;           // what it was started for: "envelope" or "revival"
    bool rewarded = false;     // a verified rewarded view
    int64_t ledgerId = 0;      // the envelope credit that used it; 0: none
    int64_t revivalGameId = 0; // the game whose revival used it; 0: none
    int64_t completeMs = 0;
};

// A verification's answer: rank it, or refuse it with a reason, and the views its revivals use.
struct GameVerdict {
    bool ranked = false;
    std::string reason;
    std::vector<std::string> revivalViews;
};

class Games {
public:
    virtual ~Games() = default;

    // Stores a new ticket of the player; the first one a player is given is marked so.
    virtual GameTicket issueTicket(int64_t userId, const std::string& id, uint32_t seed, int64_t nowMs) = 0;
    virtual std::optional<GameTicket> ticket(const std::string& id) = 0;

    enum class Submit : uint8_t { Queued, UnknownTicket, OtherDevice, Used };
    struct Submitted {
        Submit outcome = Submit::UnknownTicket;
        int64_t gameId = 0;
    };
    // Uses the ticket for this game and queues the game, in one step: of several submissions
    // with one ticket, also at once and from several processes, one is queued.
    virtual Submitted submit(const std::string& ticketId, int64_t userId, int64_t score,
                             const std::string& moves, int64_t nowMs) = 0;

    using Evidence = std::function<std::optional<RevivalEvidence>(const std::string& viewId)>;
    using Judge = std::function<GameVerdict(const SubmittedGame&, const Evidence&)>;
    using Rank = std::function<void(const SubmittedGame&)>;
    // Takes the oldest queued game no other worker holds, lets `judge` decide it, stores the
    // verdict with the views its revivals used and, for a proven game, calls `rank` (which must
    // be idempotent per game: a game whose worker died between the two is proven again). On
    // PostgreSQL the claim, the ranking and the verdict are one transaction, so a game is
    // decided once, and a worker that dies leaves its game queued for the next. Nothing when
    // nothing was waiting; else the game and the verdict stored.
    struct Decision {
        SubmittedGame game;
        GameVerdict verdict;
    };
    virtual std::optional<Decision> verifyNext(int64_t nowMs, const Judge& judge, const Rank& rank) = 0;

    virtual std::optional<SubmittedGame> game(int64_t gameId) = 0;
    // Every game in id order, for the tests.
    virtual void forEachGame(const std::function<void(const SubmittedGame&)>& visit) = 0;

    struct Counts {
        int64_t queued = 0; // waiting or being verified
        int64_t ranked = 0;
        std::vector<std::pair<std::string, int64_t>> refused; // by reason, most first
    };
    virtual Counts counts() = 0;

    // Where the workers are threads of one process (SQLite), what a process left claimed, or
    // proven but perhaps not yet ranked, is queued again: call before its workers start.
    // PostgreSQL's claims end with their transactions, so there it does nothing.
    virtual void requeueAbandoned() {}
};

// "sqlite:PATH" or a PostgreSQL connection string, as openStorage takes them; the players'
// tables must be there (open the Storage first).
std::unique_ptr<Games> openGames(const std::string& url, int connections);

} // namespace km::server
