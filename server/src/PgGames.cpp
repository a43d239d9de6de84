/*
 * Turns a ticket into at most one submitted game and a queued game into one decision, with each
 * change made inside a transaction. issueTicket writes the ticket, submit puts a game on it and
 * marks it used, and verifyNext takes a queued game, has the judge decide it and records the
 * result. Row locks and unique keys in the database settle races between processes, while the
 * mutex here guards only the list of idle connections. A method borrows a connection through a
 * Lease, and one that finds none idle waits until another gives one back. Failed statements
 * surface as StorageError.
 */
#include "PgGames.h"

#include "Storage.h"

#include <libpq-fe.h>

namespace km::server {

namespace {

// Runs a statement in its constructor and owns the result, so a bare temporary such as Answer(c,
// "BEGIN") executes and frees in one line.
struct Answer {
    PGresult* r;
    Answer(PGconn* c, const char* sql, std::initializer_list<std::string> params = {}) {
        std::vector<const char*> values;
        for (const std::string& p : params)
            values.push_back(p.c_str());
        // Values go as text with no types given, so the server infers them from the SQL; the final
        // 0 asks for text results too, which the readers below parse.
        r = PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            // The primary message only: the detail line may quote the row's values.
            const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            // On a lost connection the result can be null and has no primary field, so the
            // connection's own message stands in. The text is copied because PQclear frees what
            // primary points to.
            std::string msg = primary ? primary : PQerrorMessage(c);
            // A constructor that throws gets no destructor call, so the result is freed here by
            // hand.
            PQclear(r);
            throw StorageError("postgresql: " + msg);
        }
    }
    ~Answer() { PQclear(r); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    int rows() const { return PQntuples(r); }
    std::string text(int row, int col) const { return PQgetvalue(r, row, col); }
    // An SQL NULL reads as empty text, on which stoll throws; callers select NOT NULL columns or
    // wrap them in coalesce.
    int64_t integer(int row, int col) const { return std::stoll(PQgetvalue(r, row, col)); }
    bool flag(int row, int col) const { return PQgetvalue(r, row, col)[0] == 't'; }
};

// gameOf reads these by position, so a change of order or a new column must be made in both.
constexpr const char* kGameColumns =
    "id, user_id, ticket, seed, first_game, score, moves, received_ms, state, reason, verified_ms";

SubmittedGame gameOf(const Answer& a, int row) {
    SubmittedGame g;
    g.gameId = a.integer(row, 0);
    g.userId = a.integer(row, 1);
    g.ticket = a.text(row, 2);
    // Seeds are unsigned 32-bit but PostgreSQL's INTEGER is signed, so they are kept as BIGINT:
    // 4000000000 fits there and casts back unchanged.
    g.seed = uint32_t(a.integer(row, 3));
    g.firstGame = a.flag(row, 4);
    g.score = a.integer(row, 5);
    g.moves = a.text(row, 6);
    g.receivedMs = a.integer(row, 7);
    g.state = a.text(row, 8);
    g.reason = a.text(row, 9);
    g.verifiedMs = a.integer(row, 10);
    return g;
}

} // namespace

// Holds one pooled connection for a scope. Declared before the Answers that use it, it is
// destroyed after them, so a connection goes back with its results already freed.
class PgGames::Lease {
public:
    explicit Lease(PgGames& g) : mGames(g), mConn(g.acquire()) {}
    ~Lease() { mGames.release(mConn); }
    PGconn* get() const { return mConn; }

private:
    PgGames& mGames;
    PGconn* mConn;
};

PgGames::PgGames(const std::string& conninfo, int connections) {
    // With no connection at all mAll[0] would not exist and acquire would wait forever.
    if (connections < 1) connections = 1;
    try {
        for (int i = 0; i < connections; ++i) {
            PGconn* c = PQconnectdb(conninfo.c_str());
            if (PQstatus(c) != CONNECTION_OK) {
                // The message lives in the connection, so it is copied before PQfinish. This
                // connection is not in mAll yet, which is why it is closed here and not by the
                // outer catch.
                std::string msg = PQerrorMessage(c);
                PQfinish(c);
                throw StorageError("cannot connect to postgresql: " + msg);
            }
            mAll.push_back(c);
            mIdle.push_back(c);
        }
        PGconn* c = mAll[0];
        // Processes starting at once may all try to make the tables.
        Answer lock(c, "SELECT pg_advisory_lock(4242002)");
        // The advisory lock belongs to the session, not to a transaction, so it stays held while
        // the statements below commit one by one.
        try {
            // A game_id of 0 means the ticket is unused; BIGSERIAL numbers games from 1, so no
            // game has that id.
            Answer(c, "CREATE TABLE IF NOT EXISTS tickets ("
                      " id TEXT PRIMARY KEY,"
                      " user_id BIGINT NOT NULL,"
                      " seed BIGINT NOT NULL,"
                      " first_game BOOLEAN NOT NULL,"
                      " issued_ms BIGINT NOT NULL,"
                      " game_id BIGINT NOT NULL DEFAULT 0)");
            Answer(c, "CREATE INDEX IF NOT EXISTS tickets_by_user ON tickets (user_id)");
            // UNIQUE on ticket backs up the row lock in submit: the table itself refuses a second
            // game on one ticket.
            Answer(c, "CREATE TABLE IF NOT EXISTS games ("
                      " id BIGSERIAL PRIMARY KEY,"
                      " user_id BIGINT NOT NULL,"
                      " ticket TEXT NOT NULL UNIQUE,"
                      " seed BIGINT NOT NULL,"
                      " first_game BOOLEAN NOT NULL,"
                      " score BIGINT NOT NULL,"
                      " moves TEXT NOT NULL,"
                      " received_ms BIGINT NOT NULL,"
                      " state TEXT NOT NULL DEFAULT 'queued',"
                      " reason TEXT NOT NULL DEFAULT '',"
                      " verified_ms BIGINT NOT NULL DEFAULT 0)");
            // The queue is what is still waiting: a short index however many games are decided.
            Answer(c, "CREATE INDEX IF NOT EXISTS games_queued ON games (id) WHERE state = 'queued'");
            // The primary key on view_id is what lets one view revive a single game.
            Answer(c, "CREATE TABLE IF NOT EXISTS revivals ("
                      " view_id TEXT PRIMARY KEY,"
                      " game_id BIGINT NOT NULL)");
        } catch (...) {
            // Should this unlock throw as well, the outer catch closes the connection, and the end
            // of the session drops the lock.
            Answer unlock(c, "SELECT pg_advisory_unlock(4242002)");
            throw;
        }
        Answer unlock(c, "SELECT pg_advisory_unlock(4242002)");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connections
        // opened so far are closed here.
        for (PGconn* c : mAll)
            PQfinish(c);
        throw;
    }
}

PgGames::~PgGames() {
    for (PGconn* c : mAll)
        PQfinish(c);
}

PGconn* PgGames::acquire() {
    std::unique_lock<std::mutex> g(mLock);
    mFree.wait(g, [this] { return !mIdle.empty(); });
    PGconn* c = mIdle.back();
    mIdle.pop_back();
    // PQreset reconnects the same PGconn, so the pointer in mAll stays valid. A reset that fails
    // is not reported here; the next statement on the connection throws.
    if (PQstatus(c) != CONNECTION_OK) PQreset(c);
    return c;
}

void PgGames::release(PGconn* c) {
    {
        std::lock_guard<std::mutex> g(mLock);
        mIdle.push_back(c);
    }
    // Notified after the mutex is let go, so the woken thread does not run straight into it.
    mFree.notify_one();
}

// A plain return from work still commits; only an exception rolls back. Work must use the
// connection it is given, since a statement on another one would be outside the transaction.
template <class F> void PgGames::transaction(F&& work) {
    Lease l(*this);
    PGconn* c = l.get();
    Answer(c, "BEGIN");
    try {
        work(c);
        Answer(c, "COMMIT");
    } catch (...) {
        // Sent without Answer, whose throw on a failed rollback would replace the exception being
        // passed on.
        PQclear(PQexec(c, "ROLLBACK"));
        throw;
    }
}

GameTicket PgGames::issueTicket(int64_t userId, const std::string& id, uint32_t seed, int64_t nowMs) {
    GameTicket t{id, userId, seed, false, nowMs, 0};
    transaction([&](PGconn* c) {
        // The player's row lock orders the player's tickets, so exactly one is the first.
        Answer(c, "SELECT 1 FROM users WHERE id = $1 FOR UPDATE", {std::to_string(userId)});
        // A separate statement from the lock, so under the default isolation it sees what was
        // committed while it waited. Two requests for one player: the first inserts true and
        // commits, the second then finds that row and gets false.
        Answer a(c,
                 "INSERT INTO tickets (id, user_id, seed, first_game, issued_ms) VALUES ($1, $2, $3,"
                 " NOT EXISTS (SELECT 1 FROM tickets WHERE user_id = $2), $4) RETURNING first_game",
                 {id, std::to_string(userId), std::to_string(seed), std::to_string(nowMs)});
        t.firstGame = a.flag(0, 0);
    });
    return t;
}

std::optional<GameTicket> PgGames::ticket(const std::string& id) {
    Lease l(*this);
    Answer a(l.get(), "SELECT id, user_id, seed, first_game, issued_ms, game_id FROM tickets WHERE id = $1",
             {id});
    if (a.rows() != 1) return std::nullopt;
    return GameTicket{a.text(0, 0), a.integer(0, 1), uint32_t(a.integer(0, 2)),
                      a.flag(0, 3), a.integer(0, 4), a.integer(0, 5)};
}

Games::Submitted PgGames::submit(const std::string& ticketId, int64_t userId, int64_t score,
                                 const std::string& moves, int64_t nowMs) {
    Submitted out;
    transaction([&](PGconn* c) {
        // The ticket's row lock: a second submission waits here and then sees the ticket used.
        Answer t(c, "SELECT user_id, seed, first_game, game_id FROM tickets WHERE id = $1 FOR UPDATE",
                 {ticketId});
        if (t.rows() != 1) return;
        // Ownership is tested before use, so another player's ticket gives OtherDevice even when
        // it is already used.
        if (t.integer(0, 0) != userId) {
            out.outcome = Submit::OtherDevice;
            return;
        }
        if (t.integer(0, 3) != 0) {
            out.outcome = Submit::Used;
            return;
        }
        // Inserts the game and marks the ticket in one statement; PostgreSQL runs the UPDATE
        // although the final SELECT never reads it. Seed and first_game come from the locked
        // ticket, not from the caller.
        Answer g(c,
                 "WITH g AS (INSERT INTO games (user_id, ticket, seed, first_game, score, moves, received_ms)"
                 " VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id),"
                 " u AS (UPDATE tickets SET game_id = (SELECT id FROM g) WHERE id = $2) SELECT id FROM g",
                 {std::to_string(userId), ticketId, t.text(0, 1), t.text(0, 2), std::to_string(score), moves,
                  std::to_string(nowMs)});
        out.gameId = g.integer(0, 0);
        out.outcome = Submit::Queued;
    });
    return out;
}

// The claimed row stays locked while judge and rank run. If either throws, the rollback leaves the
// game queued for a later call. An empty result means no queued game was free to take.
std::optional<Games::Decision> PgGames::verifyNext(int64_t nowMs, const Judge& judge, const Rank& rank) {
    std::optional<Decision> out;
    transaction([&](PGconn* c) {
        static const std::string take = std::string("SELECT ") + kGameColumns +
                                        " FROM games WHERE state = 'queued' ORDER BY id LIMIT 1 FOR UPDATE"
                                        " SKIP LOCKED";
        Answer a(c, take.c_str());
        if (a.rows() != 1) return;
        SubmittedGame game = gameOf(a, 0);
        // Reads through the transaction's own connection, so judging never waits on the pool. The
        // function is good only during this call. A game id of 0 says no game has taken the view
        // yet.
        Evidence evidence = [c](const std::string& viewId) -> std::optional<RevivalEvidence> {
            Answer v(c,
                     "SELECT v.user_id, v.use, v.rewarded, v.ledger_id, coalesce((SELECT game_id FROM"
                     " revivals r WHERE r.view_id = v.view_id), 0), v.complete_ms FROM ad_views v"
                     " WHERE v.view_id = $1",
                     {viewId});
            if (v.rows() != 1) return std::nullopt;
            return RevivalEvidence{v.integer(0, 0), v.text(0, 1),    v.flag(0, 2),
                                   v.integer(0, 3), v.integer(0, 4), v.integer(0, 5)};
        };
        GameVerdict verdict = judge(game, evidence);
        if (verdict.ranked) {
            // Another game's revival taking the same view at once waits on its key here; once
            // that one commits, this one finds the view taken.
            for (const std::string& view : verdict.revivalViews) {
                Answer r(c,
                         "WITH i AS (INSERT INTO revivals (view_id, game_id) VALUES ($1, $2) ON CONFLICT"
                         " DO NOTHING RETURNING game_id) SELECT game_id FROM i UNION ALL SELECT game_id"
                         " FROM revivals WHERE view_id = $1",
                         {view, std::to_string(game.gameId)});
                // A fresh insert returns this game's id, and so does a view it already holds. If a
                // rival commits while the insert waits, the statement's older snapshot may not
                // show the rival's row, so no rows also means taken.
                if (r.rows() < 1 || r.integer(0, 0) != game.gameId) {
                    verdict = {false, "revival view used by another game", {}};
                    // The assignment has just replaced the list this loop walks, so the loop has
                    // to end at once.
                    break;
                }
            }
        }
        game.state = verdict.ranked ? "ranked" : "refused";
        game.reason = verdict.reason;
        game.verifiedMs = nowMs;
        // Runs before the decision is written. If the update or commit then fails, the game is
        // queued again and rank may be called for it a second time.
        if (verdict.ranked) rank(game);
        Answer(c, "UPDATE games SET state = $1, reason = $2, verified_ms = $3 WHERE id = $4",
               {game.state, verdict.reason, std::to_string(nowMs), std::to_string(game.gameId)});
        // Moved from only now, after the UPDATE has read both.
        out = Decision{std::move(game), std::move(verdict)};
    });
    return out;
}

std::optional<SubmittedGame> PgGames::game(int64_t gameId) {
    Lease l(*this);
    static const std::string sql = std::string("SELECT ") + kGameColumns + " FROM games WHERE id = $1";
    Answer a(l.get(), sql.c_str(), {std::to_string(gameId)});
    if (a.rows() != 1) return std::nullopt;
    return gameOf(a, 0);
}

// The whole table is fetched into memory first. The connection stays leased during the visits, so
// a visitor calling back into this object needs a second one from the pool.
void PgGames::forEachGame(const std::function<void(const SubmittedGame&)>& visit) {
    Lease l(*this);
    static const std::string sql = std::string("SELECT ") + kGameColumns + " FROM games ORDER BY id";
    Answer a(l.get(), sql.c_str());
    for (int i = 0; i < a.rows(); ++i)
        visit(gameOf(a, i));
}

Games::Counts PgGames::counts() {
    Lease l(*this);
    Answer a(l.get(),
             "SELECT state, reason, count(*) FROM games GROUP BY state, reason ORDER BY count(*) DESC,"
             " reason");
    Counts out;
    for (int i = 0; i < a.rows(); ++i) {
        std::string state = a.text(i, 0);
        // Refusals keep the query's order, most frequent reason first and ties by reason; the
        // other states are summed over their reasons. Any state besides refused and ranked counts
        // as queued.
        if (state == "refused")
            out.refused.emplace_back(a.text(i, 1), a.integer(i, 2));
        else if (state == "ranked")
            out.ranked += a.integer(i, 2);
        else
            out.queued += a.integer(i, 2);
    }
    return out;
}

} // namespace km::server
