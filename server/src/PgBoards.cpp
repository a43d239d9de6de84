/*
 * Keeps the leaderboards and shown names in PostgreSQL, over a fixed pool of connections that
 * Lease borrows and gives back. Ranking a game is one transaction: it records the game's id,
 * raises the player's best on the all-time and week boards, and moves the counts per score and per
 * bucket to match. Reads go through statements prepared on each connection, and a player's rank is
 * summed from those counts instead of counting the rows above. The player's row in lb_names holds
 * the name and also serves as the lock that orders writes for that player.
 */
#include "PgBoards.h"

#include "BoardMath.h"
#include "Storage.h"

#include <libpq-fe.h>
#include <stdexcept>
#include <tuple>

namespace km::server {

namespace {

// Owns one PGresult and clears it on every way out, exceptions included. PQclear accepts null,
// which run and runPrepared rely on when they hand the pointer on.
struct Result {
    PGresult* r;
    explicit Result(PGresult* res) : r(res) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int rows() const { return PQntuples(r); }
    // SQL NULL reads as an empty string, on which stoll throws, so the sums in the queries are
    // coalesced to 0.
    int64_t integer(int row, int col) const { return std::stoll(PQgetvalue(r, row, col)); }
    std::string text(int row, int col) const { return PQgetvalue(r, row, col); }
};

// Parameters travel as text and the server infers their types. Any failure becomes a StorageError,
// so a caller inside a transaction must catch it and roll back.
Result run(PGconn* c, const char* sql, std::initializer_list<std::string> params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    Result res(PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(res.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(res.r));
    // Result cannot be copied, so the pointer is taken out of `res`, whose destructor then clears
    // null and not the result being returned.
    return Result(std::exchange(res.r, nullptr));
}

std::string num(int64_t v) {
    return std::to_string(v);
}

// Expects the score in column 0 and the name in column 1, and keeps the order of the rows.
std::vector<BoardEntry> entries(const Result& res) {
    std::vector<BoardEntry> out;
    for (int i = 0; i < res.rows(); ++i)
        out.push_back({res.integer(i, 0), res.text(i, 1)});
    return out;
}

// The outcome is ignored on purpose: this runs inside catch blocks, where the first error is the
// one to pass on.
void rollback(PGconn* c) {
    PQclear(PQexec(c, "ROLLBACK"));
}

// The reads a player waits for, prepared on every connection: planning them cost as much as
// running them.
constexpr const char* kTop = "SELECT b.score, coalesce(n.name, '') FROM lb_best b LEFT JOIN lb_names n ON"
                             " n.user_id = b.user_id WHERE b.board = $1 ORDER BY b.score DESC, b.tie DESC"
                             " LIMIT $2";
// The player's row, its rank, both neighbourhoods and the score counts between them in one
// statement: one trip, one snapshot. Parts: 4 the player's, 0 the players above, 1 and 2 the rows
// above and below, 3 the counts.
constexpr const char* kStanding =
    "WITH mine AS (SELECT b.score, b.tie, coalesce(n.name, '') AS name FROM lb_best b LEFT JOIN lb_names n"
    " ON n.user_id = b.user_id WHERE b.board = $1 AND b.user_id = $2),"
    " up AS (SELECT b.score, b.tie, coalesce(n.name, '') AS name FROM lb_best b LEFT JOIN"
    " lb_names n ON n.user_id = b.user_id WHERE b.board = $1 AND (b.score, b.tie) >"
    " (SELECT score, tie FROM mine) ORDER BY b.score, b.tie LIMIT $3),"
    " down AS (SELECT b.score, b.tie, coalesce(n.name, '') AS name FROM lb_best b LEFT JOIN"
    " lb_names n ON n.user_id = b.user_id WHERE b.board = $1 AND (b.score, b.tie) <"
    " (SELECT score, tie FROM mine) ORDER BY b.score DESC, b.tie DESC LIMIT $3)"
    " SELECT 4, score, tie, name FROM mine"
    " UNION ALL SELECT 0, (SELECT coalesce(sum(players), 0) FROM lb_bucket_counts WHERE board = $1 AND"
    " bucket > (SELECT score FROM mine) / $4) + (SELECT coalesce(sum(players), 0) FROM lb_score_counts"
    " WHERE board = $1 AND score > (SELECT score FROM mine) AND"
    " score < ((SELECT score FROM mine) / $4 + 1) * $4), 0, '' FROM mine"
    " UNION ALL SELECT 1, score, tie, name FROM up"
    " UNION ALL SELECT 2, score, tie, name FROM down"
    " UNION ALL SELECT 3, score, 0, players::text FROM lb_score_counts WHERE board = $1 AND"
    " score >= coalesce((SELECT min(score) FROM down), (SELECT score FROM mine)) AND"
    " score <= coalesce((SELECT max(score) FROM up), (SELECT score FROM mine))";

// Prepared statements belong to a session, so this runs for each new connection and again after a
// reset.
void prepare(PGconn* c) {
    for (auto [name, sql] : {std::pair{"lb_top", kTop}, std::pair{"lb_standing", kStanding}}) {
        Result r(PQprepare(c, name, sql, 0, nullptr));
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
            throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(r.r));
    }
}

Result runPrepared(PGconn* c, const char* name, std::initializer_list<std::string> params) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    Result res(PQexecPrepared(c, name, int(values.size()), values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(res.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(res.r));
    return Result(std::exchange(res.r, nullptr));
}

} // namespace

// Holds a connection for one scope. Take one at a time: a second lease under the first would wait
// forever on a pool of one.
class PgBoards::Lease {
public:
    explicit Lease(PgBoards& b) : mBoards(b), mConn(b.acquire()) {}
    ~Lease() { mBoards.release(mConn); }
    PGconn* get() const { return mConn; }

private:
    PgBoards& mBoards;
    PGconn* mConn;
};

PgBoards::PgBoards(const std::string& conninfo, int connections, TimeZone zone, NameWords words)
    : mZone(std::move(zone)), mWords(std::move(words)) {
    if (connections < 1) connections = 1;
    try {
        for (int i = 0; i < connections; ++i) {
            PGconn* c = PQconnectdb(conninfo.c_str());
            if (PQstatus(c) != CONNECTION_OK) {
                // The message lives inside the connection, so it is copied before PQfinish frees
                // it. This connection is not in mAll yet, so the outer catch does not finish it
                // twice.
                std::string msg = PQerrorMessage(c);
                PQfinish(c);
                throw StorageError("cannot connect to postgresql: " + msg);
            }
            mAll.push_back(c);
            mIdle.push_back(c);
        }
        PGconn* c = mAll[0];
        // Processes starting at once take turns making the tables (the players' lock: one
        // process's players and boards are made one after the other anyway).
        Result lock(PQexec(c, "SELECT pg_advisory_lock(4242001)"));
        try {
            // `tie` is minus the game's id: of equal scores the earlier game stands above, in
            // the index's one order.
            run(c, "CREATE TABLE IF NOT EXISTS lb_names (user_id BIGINT PRIMARY KEY, name TEXT NOT NULL)");
            run(c,
                "CREATE TABLE IF NOT EXISTS lb_ranked (game_id BIGINT PRIMARY KEY, user_id BIGINT NOT NULL,"
                " score BIGINT NOT NULL, ended_ms BIGINT NOT NULL)");
            // One row for each player on each board, the player's best. A board is ALL_TIME or a
            // week's number.
            run(c, "CREATE TABLE IF NOT EXISTS lb_best (board BIGINT NOT NULL, user_id BIGINT NOT NULL,"
                   " score BIGINT NOT NULL, tie BIGINT NOT NULL, PRIMARY KEY (board, user_id))");
            run(c, "CREATE INDEX IF NOT EXISTS lb_best_order ON lb_best (board, score, tie)");
            run(c, "CREATE TABLE IF NOT EXISTS lb_score_counts (board BIGINT NOT NULL, score BIGINT NOT NULL,"
                   " players BIGINT NOT NULL, PRIMARY KEY (board, score))");
            run(c,
                "CREATE TABLE IF NOT EXISTS lb_bucket_counts (board BIGINT NOT NULL, bucket BIGINT NOT NULL,"
                " players BIGINT NOT NULL, PRIMARY KEY (board, bucket))");
        } catch (...) {
            PQclear(PQexec(c, "SELECT pg_advisory_unlock(4242001)"));
            throw;
        }
        // The advisory lock belongs to the session, not to a transaction, and this connection
        // stays in the pool: left locked, it would hold up every other process that starts.
        PQclear(PQexec(c, "SELECT pg_advisory_unlock(4242001)"));
        // Only now, since PostgreSQL looks the tables up while preparing and would fail on a new
        // database.
        for (PGconn* each : mAll)
            prepare(each);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connections opened so
        // far are closed here.
        for (PGconn* c : mAll)
            PQfinish(c);
        throw;
    }
}

// Closes leased connections as well as idle ones, so no other call may still be running.
PgBoards::~PgBoards() {
    for (PGconn* c : mAll)
        PQfinish(c);
}

PGconn* PgBoards::acquire() {
    std::unique_lock<std::mutex> g(mLock);
    mFree.wait(g, [this] { return !mIdle.empty(); });
    PGconn* c = mIdle.back();
    mIdle.pop_back();
    // Unlocked before a possible reset, which waits on the network and would block every other
    // acquire and release.
    g.unlock();
    if (PQstatus(c) != CONNECTION_OK) {
        // A new session has none of the statements: prepared again, or the lease fails.
        PQreset(c);
        try {
            prepare(c);
        } catch (...) {
            // No Lease exists yet to give the connection back, and without this the pool would
            // shrink with each failure.
            release(c);
            throw;
        }
    }
    return c;
}

// Nothing in the session is reset here: a transaction left open would swallow the next lease's
// statements.
void PgBoards::release(PGconn* c) {
    {
        std::lock_guard<std::mutex> g(mLock);
        mIdle.push_back(c);
    }
    mFree.notify_one();
}

// The week is part of the key, so a new week starts on an empty board with nothing to clear.
int64_t PgBoards::key(Board board, int64_t nowMs) const {
    return board == Board::All ? ALL_TIME : mZone.weekOf(nowMs);
}

void PgBoards::rank(const RankedGame& game) {
    // Merges only add to a score; the counts' buckets are laid out for scores from 0 up.
    if (game.score < 0) throw std::invalid_argument("a ranked score is never below 0");
    Lease l(*this);
    PGconn* c = l.get();
    std::string user = num(game.userId);
    run(c, "BEGIN");
    try {
        // The primary key on game_id makes a repeated call harmless: the second insert touches no
        // row, and the transaction ends without changing a best or a count.
        Result counted =
            run(c,
                "INSERT INTO lb_ranked (game_id, user_id, score, ended_ms) VALUES ($1, $2, $3, $4)"
                " ON CONFLICT DO NOTHING",
                {num(game.gameId), user, num(game.score), num(game.endedMs)});
        if (std::string(PQcmdTuples(counted.r)) != "1") { // counted already
            run(c, "COMMIT");
            return;
        }
        // The name row is the player's lock: two workers ranking two games of one player take turns.
        run(c, "INSERT INTO lb_names (user_id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
            {user, mWords.choose()});
        // An insert that meets a conflict does not lock the existing row, hence this separate
        // step. It must come before the bests are read, or two games could both start from the
        // same old score.
        run(c, "SELECT 1 FROM lb_names WHERE user_id = $1 FOR UPDATE", {user});
        // The week the game ended in, not the current one: a game ranked late still counts for its
        // own week.
        int64_t week = mZone.weekOf(game.endedMs);
        Result best = run(c, "SELECT board, score FROM lb_best WHERE user_id = $1 AND board IN ($2, $3)",
                          {user, num(ALL_TIME), num(week)});
        CountChanges changes;
        for (int64_t board : {ALL_TIME, week}) {
            std::optional<int64_t> old;
            for (int i = 0; i < best.rows(); ++i)
                if (best.integer(i, 0) == board) old = best.integer(i, 1);
            if (!old) {
                run(c, "INSERT INTO lb_best (board, user_id, score, tie) VALUES ($1, $2, $3, $4)",
                    {num(board), user, num(game.score), num(-game.gameId)});
                changes.add(board, game.score, 1);
            } else if (game.score > *old) {
                // Only a strictly higher score gets here, so an equal later game leaves the
                // earlier game's tie in place.
                run(c, "UPDATE lb_best SET score = $3, tie = $4 WHERE board = $1 AND user_id = $2",
                    {num(board), user, num(game.score), num(-game.gameId)});
                // The player moves from one count to another: a best going from 300 to 450 takes 1
                // from 300 and adds 1 to 450.
                changes.add(board, *old, -1);
                changes.add(board, game.score, 1);
            }
        }
        for (auto [table, column, map] : {std::tuple{"lb_score_counts", "score", &changes.scores},
                                          std::tuple{"lb_bucket_counts", "bucket", &changes.buckets}}) {
            // Table and column names cannot be bound as parameters. They come from the literals
            // above, while the values stay bound.
            std::string add = std::string("INSERT INTO ") + table + " AS t (board, " + column +
                              ", players) VALUES ($1, $2, $3) ON CONFLICT (board, " + column +
                              ") DO UPDATE SET players = t.players + EXCLUDED.players";
            std::string empty = std::string("DELETE FROM ") + table + " WHERE board = $1 AND " + column +
                                " = $2 AND players = 0";
            for (const auto& [at, delta] : *map) {
                // A rise within one bucket can cancel out there: from 310 to 340 at a width of 100
                // is -1 and +1 on bucket 3.
                if (delta == 0) continue;
                run(c, add.c_str(), {num(at.first), num(at.second), num(delta)});
                // Only a decrease can bring a count to 0, and such a row is dropped so the table
                // lists just the scores or buckets still held.
                if (delta < 0) run(c, empty.c_str(), {num(at.first), num(at.second)});
            }
        }
        run(c, "COMMIT");
    } catch (...) {
        rollback(c);
        throw;
    }
}

std::vector<BoardRow> PgBoards::top(Board board, int n, int64_t nowMs) {
    Lease l(*this);
    // PostgreSQL rejects a negative LIMIT, so -5 becomes 0, and 250 becomes 100.
    Result res = runPrepared(l.get(), "lb_top", {num(key(board, nowMs)), num(std::clamp(n, 0, 100))});
    return rankedTop(entries(res));
}

std::optional<Standing> PgBoards::me(int64_t userId, Board board, int64_t nowMs) {
    std::string at = num(key(board, nowMs));
    Lease l(*this);
    PGconn* c = l.get();
    Result res = runPrepared(c, "lb_standing", {at, num(userId), num(AROUND), num(BUCKET_WIDTH)});
    // Each part of the statement depends on the player's own row, so a player not on this board
    // gets no rows at all.
    if (res.rows() == 0) return std::nullopt;
    Standing out;
    std::string myName;
    struct Near {
        int64_t score, tie;
        std::string name;
    };
    std::vector<Near> up, down;
    std::map<int64_t, int64_t> counts;
    for (int i = 0; i < res.rows(); ++i) {
        int64_t part = res.integer(i, 0);
        if (part == 4) {
            out.score = res.integer(i, 1);
            myName = res.text(i, 3);
        }
        // Part 0 counts strictly higher scores, so equal scores share a rank: with 300, 300 and
        // 250 the ranks are 1, 1 and 3. At a bucket width of 100, a score of 250 sums buckets from
        // 3 up plus the single scores 251 to 299.
        if (part == 0) out.rank = res.integer(i, 1) + 1;
        if (part == 1) up.push_back({res.integer(i, 1), res.integer(i, 2), res.text(i, 3)});
        if (part == 2) down.push_back({res.integer(i, 1), res.integer(i, 2), res.text(i, 3)});
        if (part == 3) counts[res.integer(i, 1)] = res.integer(i, 3);
    }
    // Nearest first: a union keeps no order of its parts.
    auto order = [](const Near& a, const Near& b) {
        return std::tie(a.score, a.tie) < std::tie(b.score, b.tie);
    };
    std::sort(up.begin(), up.end(), order);
    // Sorting through reverse iterators leaves `down` descending. Around a score of 500, `up`
    // reads 510, 530 and `down` reads 490, 470.
    std::sort(down.rbegin(), down.rend(), order);
    std::vector<BoardEntry> above, below;
    for (Near& n : up)
        above.push_back({n.score, std::move(n.name)});
    for (Near& n : down)
        below.push_back({n.score, std::move(n.name)});
    out.around = rowsAround(out.rank, out.score, myName, above, below, counts);
    return out;
}

std::string PgBoards::name(int64_t userId) {
    Lease l(*this);
    PGconn* c = l.get();
    Result had = run(c, "SELECT name FROM lb_names WHERE user_id = $1", {num(userId)});
    if (had.rows() == 1) return had.text(0, 0);
    // Two callers may both find no name. One insert wins, the other does nothing, and reading the
    // row back gives both the same stored name.
    run(c, "INSERT INTO lb_names (user_id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {num(userId), mWords.choose()});
    Result now = run(c, "SELECT name FROM lb_names WHERE user_id = $1", {num(userId)});
    if (now.rows() != 1) throw StorageError("a name was stored and is not there");
    return now.text(0, 0);
}

std::string PgBoards::rename(int64_t userId) {
    Lease l(*this);
    PGconn* c = l.get();
    run(c, "BEGIN");
    try {
        // Locks the row so that renames of one player take turns, and wait for a rank call holding
        // it.
        Result old = run(c, "SELECT name FROM lb_names WHERE user_id = $1 FOR UPDATE", {num(userId)});
        std::string name = mWords.choose(old.rows() == 1 ? old.text(0, 0) : std::string());
        // An upsert, because a player without a row had nothing to lock or update above.
        run(c,
            "INSERT INTO lb_names (user_id, name) VALUES ($1, $2) ON CONFLICT (user_id) DO UPDATE SET name ="
            " EXCLUDED.name",
            {num(userId), name});
        run(c, "COMMIT");
        return name;
    } catch (...) {
        rollback(c);
        throw;
    }
}

} // namespace km::server
