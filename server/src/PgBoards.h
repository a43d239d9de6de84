#pragma once
// The leaderboards in the server's PostgreSQL database through libpq, a small pool of
// connections of their own. Any number of processes may rank games at once: a player's
// rankings queue on the player's name row, the counts' rows are locked in one order.
#include "Boards.h"
#include "NameWords.h"
#include "TimeZone.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

namespace km::server {

class PgBoards : public Boards {
public:
    PgBoards(const std::string& conninfo, int connections, TimeZone zone, NameWords words);
    ~PgBoards() override;

    void rank(const RankedGame& game) override;
    std::vector<BoardRow> top(Board board, int n, int64_t nowMs) override;
    std::optional<Standing> me(int64_t userId, Board board, int64_t nowMs) override;
    std::string name(int64_t userId) override;
    std::string rename(int64_t userId) override;

private:
    class Lease;
    pg_conn* acquire();
    void release(pg_conn* c);
    int64_t key(Board board, int64_t nowMs) const;

    TimeZone mZone;
    NameWords mWords;
    std::mutex mLock;
    std::condition_variable mFree;
    std::vector<pg_conn*> mIdle;
    std::vector<pg_conn*> mAll;
};

} // namespace km::server
