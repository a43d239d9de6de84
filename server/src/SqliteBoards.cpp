/*
 * Keeps an all-time leaderboard and one per week in SQLite, with the players' names beside them. A
 * game enters through rank(), which in a single write transaction records the game, raises the
 * player's best where it was beaten and shifts the per-score and per-bucket counts to match. me()
 * turns those counts into a rank without walking the players above, while top() reads the best
 * scores in order. Changes go through the writer connection under its lock and board reads through
 * the reader under the other. The counts have to agree with lb_best, so the two may only change in
 * the same transaction.
 */
#include "SqliteBoards.h"

#include "BoardMath.h"
#include "SqliteStatement.h"
#include "Storage.h"

#include <sqlite3.h>
#include <stdexcept>

namespace km::server {

namespace {

using sqlite::exec;
using Query = sqlite::Statement;

// SQLITE_OPEN_NOMUTEX leaves the connection without a lock of its own, so two threads must not be
// in it at once; mWriteLock and mReadLock see to that. After a failed open the message is read
// before the close, because it belongs to the handle.
sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StorageError("cannot open " + path + ": " + msg);
    }
    // The players' writer shares the file: wait for it rather than fail.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The tables of both back ends, in the SQL both read. `tie` is minus the game's id, so that of
// equal scores the earlier game stands above with the index in one order.
constexpr const char* kTables = "CREATE TABLE IF NOT EXISTS lb_names ("
                                " user_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS lb_ranked ("
                                " game_id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL,"
                                " score INTEGER NOT NULL, ended_ms INTEGER NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS lb_best ("
                                " board INTEGER NOT NULL, user_id INTEGER NOT NULL,"
                                " score INTEGER NOT NULL, tie INTEGER NOT NULL,"
                                " PRIMARY KEY (board, user_id));"
                                "CREATE INDEX IF NOT EXISTS lb_best_order ON lb_best (board, score, tie);"
                                "CREATE TABLE IF NOT EXISTS lb_score_counts ("
                                " board INTEGER NOT NULL, score INTEGER NOT NULL,"
                                " players INTEGER NOT NULL, PRIMARY KEY (board, score));"
                                "CREATE TABLE IF NOT EXISTS lb_bucket_counts ("
                                " board INTEGER NOT NULL, bucket INTEGER NOT NULL,"
                                " players INTEGER NOT NULL, PRIMARY KEY (board, bucket))";

// Ignores the result instead of using exec, which could throw and replace the error being handled.
// SQLite may also have ended the transaction by itself already.
void rollback(sqlite3* db) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Takes the score from column 0 and the name from column 1, and keeps the query's order, which
// me() relies on when it uses back() as the farthest row.
std::vector<BoardEntry> entries(Query& q) {
    std::vector<BoardEntry> out;
    while (q.step())
        out.push_back({q.integer(0), q.text(1)});
    return out;
}

} // namespace

SqliteBoards::SqliteBoards(const std::string& path, TimeZone zone, NameWords words)
    : mZone(std::move(zone)), mWords(std::move(words)) {
    // A constructor that throws gets no destructor call, so the writer is closed here. The reader
    // is opened last and is still null if anything fails; closing a null handle does nothing.
    try {
        mWriter = open(path);
        // The journal mode cannot be switched to WAL inside a transaction, so this comes before
        // BEGIN.
        exec(mWriter, "PRAGMA journal_mode=WAL");
        exec(mWriter, "PRAGMA synchronous=FULL");
        exec(mWriter, "BEGIN IMMEDIATE");
        try {
            exec(mWriter, kTables);
            exec(mWriter, "COMMIT");
        } catch (...) {
            rollback(mWriter);
            throw;
        }
        mReader = open(path);
    } catch (...) {
        sqlite3_close(mWriter);
        throw;
    }
}

SqliteBoards::~SqliteBoards() {
    sqlite3_close(mReader);
    sqlite3_close(mWriter);
}

// The board column's value: ALL_TIME, or the week of nowMs in the server's zone. A new week
// therefore starts empty without anything being deleted.
int64_t SqliteBoards::key(Board board, int64_t nowMs) const {
    return board == Board::All ? ALL_TIME : mZone.weekOf(nowMs);
}

// Counts a game at most once, since its id is the primary key of lb_ranked. Handing the same game
// in again, for instance after a restart, changes nothing.
void SqliteBoards::rank(const RankedGame& game) {
    // Merges only add to a score; the counts' buckets are laid out for scores from 0 up.
    if (game.score < 0) throw std::invalid_argument("a ranked score is never below 0");
    std::lock_guard<std::mutex> g(mWriteLock);
    sqlite3* db = mWriter;
    exec(db, "BEGIN IMMEDIATE");
    try {
        Query(db, "INSERT INTO lb_ranked (game_id, user_id, score, ended_ms) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT DO NOTHING")
            .bind(1, game.gameId)
            .bind(2, game.userId)
            .bind(3, game.score)
            .bind(4, game.endedMs)
            .run();
        // Must directly follow the insert: sqlite3_changes tells only of the latest write, and a
        // conflict that did nothing gives 0.
        if (sqlite3_changes(db) == 0) { // counted already
            exec(db, "COMMIT");
            return;
        }
        // A player who already has a name keeps it; the newly chosen one is then dropped.
        Query(db, "INSERT INTO lb_names (user_id, name) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
            .bind(1, game.userId)
            .bind(2, mWords.choose())
            .run();
        CountChanges changes;
        // The week comes from when the game ended, not from now, so a game ranked late still lands
        // on the week it was played in.
        for (int64_t board : {ALL_TIME, mZone.weekOf(game.endedMs)}) {
            Query best(db, "SELECT score FROM lb_best WHERE board = ?1 AND user_id = ?2");
            best.bind(1, board).bind(2, game.userId);
            if (!best.step()) {
                Query(db, "INSERT INTO lb_best (board, user_id, score, tie) VALUES (?1, ?2, ?3, ?4)")
                    .bind(1, board)
                    .bind(2, game.userId)
                    .bind(3, game.score)
                    .bind(4, -game.gameId)
                    .run();
                changes.add(board, game.score, 1);
            } else if (int64_t old = best.integer(0); game.score > old) {
                Query(db, "UPDATE lb_best SET score = ?3, tie = ?4 WHERE board = ?1 AND user_id = ?2")
                    .bind(1, board)
                    .bind(2, game.userId)
                    .bind(3, game.score)
                    .bind(4, -game.gameId)
                    .run();
                // A best raised from 40 to 55 takes one player from score 40 and adds one at 55. A
                // game that only equals the old best gets here not at all, so the earlier game
                // keeps its tie.
                changes.add(board, old, -1);
                changes.add(board, game.score, 1);
            }
        }
        for (auto [table, column, map] : {std::tuple{"lb_score_counts", "score", &changes.scores},
                                          std::tuple{"lb_bucket_counts", "bucket", &changes.buckets}}) {
            // Table and column names cannot be bound as parameters, so they are spliced in from
            // the literals above; the values are still bound.
            std::string add = std::string("INSERT INTO ") + table + " (board, " + column +
                              ", players) VALUES (?1, ?2, ?3) ON CONFLICT DO UPDATE SET players = players + "
                              "excluded.players";
            // Drops a count that fell to 0, so that the tables do not gather rows for scores
            // nobody holds any more.
            std::string empty = std::string("DELETE FROM ") + table + " WHERE board = ?1 AND " + column +
                                " = ?2 AND players = 0";
            for (const auto& [at, delta] : *map) {
                // Happens when the old and new best share a bucket: its -1 and +1 cancel out.
                if (delta == 0) continue;
                Query(db, add.c_str()).bind(1, at.first).bind(2, at.second).bind(3, delta).run();
                Query(db, empty.c_str()).bind(1, at.first).bind(2, at.second).run();
            }
        }
        exec(db, "COMMIT");
    } catch (...) {
        rollback(db);
        throw;
    }
}

std::vector<BoardRow> SqliteBoards::top(Board board, int n, int64_t nowMs) {
    std::lock_guard<std::mutex> g(mReadLock);
    Query q(mReader, "SELECT b.score, coalesce(n.name, '') FROM lb_best b LEFT JOIN lb_names n ON"
                     " n.user_id = b.user_id WHERE b.board = ?1 ORDER BY b.score DESC, b.tie DESC LIMIT ?2");
    // SQLite reads a negative LIMIT as no limit, so the lower bound matters as much as the upper.
    q.bind(1, key(board, nowMs)).bind(2, int64_t(std::clamp(n, 0, 100)));
    return rankedTop(entries(q));
}

// Gives the player's score, rank and neighbours, or nullopt without a score on this board. Players
// with equal scores share a rank, although the tie still orders them in the list.
std::optional<Standing> SqliteBoards::me(int64_t userId, Board board, int64_t nowMs) {
    int64_t at = key(board, nowMs);
    std::lock_guard<std::mutex> g(mReadLock);
    sqlite3* db = mReader;
    // One read transaction: the counts and the rows of one moment.
    exec(db, "BEGIN");
    try {
        Query mine(db, "SELECT b.score, b.tie, coalesce(n.name, '') FROM lb_best b LEFT JOIN lb_names n ON"
                       " n.user_id = b.user_id WHERE b.board = ?1 AND b.user_id = ?2");
        mine.bind(1, at).bind(2, userId);
        if (!mine.step()) {
            // The transaction must end on this path too, or the reader's next BEGIN would fail.
            exec(db, "COMMIT");
            return std::nullopt;
        }
        Standing out;
        out.score = mine.integer(0);
        int64_t tie = mine.integer(1);
        std::string myName = mine.text(2);
        int64_t bucket = bucketOf(out.score);
        // Counts the players with a strictly higher score: whole buckets above the player's own,
        // then single scores within it. If buckets were 100 wide, a score of 250 would add up the
        // buckets from 300 on and the scores 251 to 299.
        Query higher(db, "SELECT (SELECT coalesce(sum(players), 0) FROM lb_bucket_counts WHERE board = ?1 AND"
                         " bucket > ?2) + (SELECT coalesce(sum(players), 0) FROM lb_score_counts WHERE"
                         " board = ?1 AND score > ?3 AND score < ?4)");
        higher.bind(1, at).bind(2, bucket).bind(3, out.score).bind(4, (bucket + 1) * BUCKET_WIDTH);
        higher.step();
        out.rank = higher.integer(0) + 1;
        // Compares score first, then tie. For a player at 50 from game 7 (tie -7), game 3 at 50
        // (tie -3) stands above and game 9 (tie -9) below. Ascending order puts the nearest rows
        // first, so LIMIT cuts off the far ones.
        Query up(db, "SELECT b.score, coalesce(n.name, '') FROM lb_best b LEFT JOIN lb_names n ON"
                     " n.user_id = b.user_id WHERE b.board = ?1 AND (b.score, b.tie) > (?2, ?3)"
                     " ORDER BY b.score, b.tie LIMIT ?4");
        up.bind(1, at).bind(2, out.score).bind(3, tie).bind(4, AROUND);
        std::vector<BoardEntry> above = entries(up);
        Query down(db, "SELECT b.score, coalesce(n.name, '') FROM lb_best b LEFT JOIN lb_names n ON"
                       " n.user_id = b.user_id WHERE b.board = ?1 AND (b.score, b.tie) < (?2, ?3)"
                       " ORDER BY b.score DESC, b.tie DESC LIMIT ?4");
        down.bind(1, at).bind(2, out.score).bind(3, tie).bind(4, AROUND);
        std::vector<BoardEntry> below = entries(down);
        // The players per score from the lowest neighbour fetched to the highest, both included.
        // With no neighbours on a side, the player's own score is the bound.
        Query spread(db, "SELECT score, players FROM lb_score_counts WHERE board = ?1 AND score >= ?2 AND"
                         " score <= ?3");
        spread.bind(1, at)
            .bind(2, below.empty() ? out.score : below.back().score)
            .bind(3, above.empty() ? out.score : above.back().score);
        std::map<int64_t, int64_t> counts;
        while (spread.step())
            counts[spread.integer(0)] = spread.integer(1);
        exec(db, "COMMIT");
        out.around = rowsAround(out.rank, out.score, myName, above, below, counts);
        return out;
    } catch (...) {
        rollback(db);
        throw;
    }
}

// Looks with the reader first, so a player who has a name does not wait for writers. The read lock
// is released before the write lock is taken; the two are not held together.
std::string SqliteBoards::name(int64_t userId) {
    {
        std::lock_guard<std::mutex> g(mReadLock);
        Query q(mReader, "SELECT name FROM lb_names WHERE user_id = ?1");
        q.bind(1, userId);
        if (q.step()) return q.text(0);
    }
    std::lock_guard<std::mutex> g(mWriteLock);
    Query(mWriter, "INSERT INTO lb_names (user_id, name) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
        .bind(1, userId)
        .bind(2, mWords.choose())
        .run();
    // Read back instead of returning the chosen name: another caller may have stored one between
    // the look and the insert, and both must get the same.
    Query q(mWriter, "SELECT name FROM lb_names WHERE user_id = ?1");
    q.bind(1, userId);
    if (!q.step()) throw StorageError("a name was stored and is not there");
    return q.text(0);
}

// Replaces the name, or gives a first one to a player without. Taking the write lock before the
// look keeps the old name current until the new one is stored.
std::string SqliteBoards::rename(int64_t userId) {
    std::lock_guard<std::mutex> g(mWriteLock);
    exec(mWriter, "BEGIN IMMEDIATE");
    try {
        Query old(mWriter, "SELECT name FROM lb_names WHERE user_id = ?1");
        old.bind(1, userId);
        std::string name = mWords.choose(old.step() ? old.text(0) : std::string());
        Query(mWriter, "INSERT INTO lb_names (user_id, name) VALUES (?1, ?2)"
                       " ON CONFLICT DO UPDATE SET name = excluded.name")
            .bind(1, userId)
            .bind(2, name)
            .run();
        exec(mWriter, "COMMIT");
        return name;
    } catch (...) {
        rollback(mWriter);
        throw;
    }
}

} // namespace km::server
