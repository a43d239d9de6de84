#pragma once
// Tickets and submitted games in PostgreSQL through libpq, a small pool of connections. Any
// number of verification processes share the queue: each takes the oldest game no other holds
// (FOR UPDATE SKIP LOCKED) and decides it in the transaction that claimed it.
#include "Games.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

namespace km::server {

class PgGames : public Games {
public:
    PgGames(const std::string& conninfo, int connections);
    ~PgGames() override;

    GameTicket issueTicket(int64_t userId, const std::string& id, uint32_t seed, int64_t nowMs) override;
    std::optional<GameTicket> ticket(const std::string& id) override;
    Submitted submit(const std::string& ticketId, int64_t userId, int64_t score, const std::string& moves,
                     int64_t nowMs) override;
    std::optional<Decision> verifyNext(int64_t nowMs, const Judge& judge, const Rank& rank) override;
    std::optional<SubmittedGame> game(int64_t gameId) override;
    void forEachGame(const std::function<void(const SubmittedGame&)>& visit) override;
    Counts counts() override;

private:
    class Lease;
    pg_conn* acquire();
    void release(pg_conn* c);
    // Runs `work` between BEGIN and COMMIT on one connection; rolls back when it throws.
    template <class F> void transaction(F&& work);

    std::mutex mLock;
    std::condition_variable mFree;
    std::vector<pg_conn*> mIdle;
    std::vector<pg_conn*> mAll;
};

} // namespace km::server
