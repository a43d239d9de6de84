#pragma once
// The game's side of the leaderboards: a ticket fetched ahead of time, finished games submitted
// and retried until the server has them, the boards and the player's standing read for the
// panel. Nothing here makes the game wait. Main thread only.
// Cannot: send anything with no server address set, nor before the engine runs; requests ride
// on HttpClient's routines, so an engine torn down mid-request forgets it (the queue stays).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// One row of a board as the server ranks it.
struct BoardRow {
    int64_t rank = 0; // 1 is the best
    std::string name;
    int64_t score = 0;
};

// The player's place on a board; rank and score are nullopt while no game of theirs is ranked.
struct BoardStanding {
    std::optional<int64_t> rank;
    std::optional<int64_t> score;
    std::vector<BoardRow> around; // the player's own row among them
};

enum class BoardKind { Week, All };

struct HttpRequest;
struct HttpResponse;
class Routine;

// Who hears the panel's reads: each answer with the `ask` its question carried, nullopt when
// no server answered (or the answer could not be read).
class LeaderboardListener {
public:
    virtual ~LeaderboardListener() = default;
    virtual void onTop(uint64_t ask, const std::optional<std::vector<BoardRow>>& rows) = 0;
    virtual void onStanding(uint64_t ask, const std::optional<BoardStanding>& standing) = 0;
    virtual void onName(uint64_t ask, const std::optional<std::string>& name) = 0;
};

class LeaderboardClient {
public:
    static constexpr const char* KEY_TICKET = "key_lb_ticket";
    static constexpr const char* KEY_QUEUE = "key_lb_queue";
    static constexpr const char* URL_TICKET = "/lb/ticket";
    static constexpr const char* URL_SUBMIT = "/lb/submit";
    static constexpr const char* URL_TOP = "/lb/top";
    static constexpr const char* URL_ME = "/lb/me";
    static constexpr const char* URL_NAME = "/lb/name";
    static constexpr int MAX_TOP = 100;
    // Games kept waiting for the server; the oldest go beyond it (a player offline for months).
    static constexpr size_t MAX_QUEUED = 64;
    // Game seconds before the first retry of a failed submission; doubled per failure, capped.
    static constexpr double FIRST_RETRY_SECONDS = 5;
    static constexpr double MAX_RETRY_SECONDS = 600;

    static LeaderboardClient& Instance();
    // Forgets the flights and the last standing (what the store holds stays).
    static void ResetForTests();

    // The ticket fetched for the next game, handed over once; nullopt when none came (offline,
    // no server): that game gets a local seed and counts only for the local best.
    std::optional<GameTicket> takeTicket();
    // Asks the server for the next game's ticket unless one is in hand or on its way. Called after
    // a login and when a game ends.
    void prefetchTicket();
    // Queues a finished ticketed game; it is kept until the server has answered "queued" (or
    // refused it for good), across restarts.
    void submit(const GameSubmission& game);

    // A login has given a fresh session: fetch a ticket and send what waits, at once.
    void loggedIn();
    // The games still waiting for the server, oldest first.
    std::vector<GameSubmission> queued() const;

    // The panel's reads, answered to the listener on a later frame (at once when nothing could
    // be sent), or never when the engine goes first. `ask` comes back with the answer.
    void setListener(LeaderboardListener* listener) { mListener = listener; } // not owned
    LeaderboardListener* listener() const { return mListener; }
    void top(BoardKind board, int n, uint64_t ask);
    void me(BoardKind board, uint64_t ask);
    // Asks the server for another pair of words for the player's name.
    void rename(uint64_t ask);

    // The rank of the last /lb/me answer, nullopt before one (or when it had none).
    std::optional<int64_t> lastRank() const { return mLastRank; }

    // What an answer means for a queued game; public for tests.
    enum class Outcome { Queued, Refused, Later };
    static Outcome submitOutcome(int status, const std::string& body);
    static const char* boardName(BoardKind board) { return board == BoardKind::Week ? "week" : "all"; }

    // What a request in flight is, for its answer. Public for the routine that carries it.
    enum class Call : uint8_t { Ticket, Submit, Top, Me, Name };
    struct Pending {
        Call call = Call::Ticket;
        std::shared_ptr<const int> flight; // the ticket's or the submission's slot
        std::string ticket;                // the submitted game's
        uint64_t ask = 0;                  // the panel's question
    };
    static Routine exchange(HttpRequest request, Pending pending);

private:
    LeaderboardClient() = default;
    void answered(const Pending& pending, const HttpResponse& response);
    void submitted(const std::string& ticket, const HttpResponse& response);
    void sendNext();
    void scheduleRetry();
    void saveQueue(const std::vector<GameSubmission>& games);

    std::weak_ptr<const int> mTicketFlight;
    std::weak_ptr<const int> mSubmitFlight;
    std::weak_ptr<const int> mRetry;
    double mRetrySeconds = FIRST_RETRY_SECONDS;
    std::optional<int64_t> mLastRank;
    LeaderboardListener* mListener = nullptr;
};

} // namespace km
