#pragma once
// Tickets and submitted games in the server's SQLite file, on a connection of their own (WAL,
// synchronous=FULL). The verification workers are threads of one server process: a claimed game
// is marked "verifying" while its replay runs, and what a process left claimed or proven but
// not ranked is queued again when the next one starts its workers.
#include "Games.h"

#include <mutex>

struct sqlite3;

namespace km::server {

class SqliteGames : public Games {
public:
    explicit SqliteGames(const std::string& path);
    ~SqliteGames() override;

    GameTicket issueTicket(int64_t userId, const std::string& id, uint32_t seed, int64_t nowMs) override;
    std::optional<GameTicket> ticket(const std::string& id) override;
    Submitted submit(const std::string& ticketId, int64_t userId, int64_t score, const std::string& moves,
                     int64_t nowMs) override;
    std::optional<Decision> verifyNext(int64_t nowMs, const Judge& judge, const Rank& rank) override;
    std::optional<SubmittedGame> game(int64_t gameId) override;
    void forEachGame(const std::function<void(const SubmittedGame&)>& visit) override;
    Counts counts() override;
    void requeueAbandoned() override;

private:
    // Runs `work` in a write transaction on the writer; rolls back when it throws.
    template <class F> void write(F&& work);

    std::mutex mWriteLock; // mWriter
    sqlite3* mWriter = nullptr;
    std::mutex mReadLock; // mReader
    sqlite3* mReader = nullptr;
};

} // namespace km::server
