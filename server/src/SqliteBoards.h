#pragma once
// The leaderboards in the server's SQLite file, beside the players: one writer connection and
// one reader, each under its own lock (WAL: reads never wait for a write).
#include "Boards.h"
#include "NameWords.h"
#include "TimeZone.h"

#include <mutex>

struct sqlite3;

namespace km::server {

class SqliteBoards : public Boards {
public:
    SqliteBoards(const std::string& path, TimeZone zone, NameWords words);
    ~SqliteBoards() override;

    void rank(const RankedGame& game) override;
    std::vector<BoardRow> top(Board board, int n, int64_t nowMs) override;
    std::optional<Standing> me(int64_t userId, Board board, int64_t nowMs) override;
    std::string name(int64_t userId) override;
    std::string rename(int64_t userId) override;

private:
    int64_t key(Board board, int64_t nowMs) const;

    TimeZone mZone;
    NameWords mWords;
    std::mutex mWriteLock;
    sqlite3* mWriter = nullptr; // under mWriteLock
    std::mutex mReadLock;
    sqlite3* mReader = nullptr; // under mReadLock
};

} // namespace km::server
