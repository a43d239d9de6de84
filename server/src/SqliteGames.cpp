/*
 * Stores game tickets and the games submitted on them, and drives each game through its
 * verification. A ticket is issued, used up by one submission, and the game then waits as queued.
 * verifyNext() claims the oldest queued game, has it judged without a lock held, and moves it from
 * verifying to refused, or to proven and then ranked once the rank callback returns. Each of these
 * moves is its own write transaction, so the state column shows how far a game got if the process
 * stops. requeueAbandoned() uses that to send unfinished games back to the queue.
 */
#include "SqliteGames.h"

#include "SqliteStatement.h"
#include "Storage.h"

#include <sqlite3.h>

namespace km::server {

namespace {

using sqlite::exec;
using Stmt = sqlite::Statement;

// A ticket's game_id of 0 means unused, which works because game ids start at 1. The UNIQUE ticket
// in games and the view_id key in revivals make the database itself hold to one game per ticket
// and one game per revival view. games_by_state lets the oldest queued game be found without a
// scan.
constexpr const char* kTables = "CREATE TABLE IF NOT EXISTS tickets ("
                                " id TEXT PRIMARY KEY,"
                                " user_id INTEGER NOT NULL,"
                                " seed INTEGER NOT NULL,"
                                " first_game INTEGER NOT NULL,"
                                " issued_ms INTEGER NOT NULL,"
                                " game_id INTEGER NOT NULL DEFAULT 0);"
                                "CREATE INDEX IF NOT EXISTS tickets_by_user ON tickets (user_id);"
                                "CREATE TABLE IF NOT EXISTS games ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " user_id INTEGER NOT NULL,"
                                " ticket TEXT NOT NULL UNIQUE,"
                                " seed INTEGER NOT NULL,"
                                " first_game INTEGER NOT NULL,"
                                " score INTEGER NOT NULL,"
                                " moves TEXT NOT NULL,"
                                " received_ms INTEGER NOT NULL,"
                                " state TEXT NOT NULL DEFAULT 'queued',"
                                " reason TEXT NOT NULL DEFAULT '',"
                                " verified_ms INTEGER NOT NULL DEFAULT 0);"
                                "CREATE INDEX IF NOT EXISTS games_by_state ON games (state, id);"
                                "CREATE TABLE IF NOT EXISTS revivals ("
                                " view_id TEXT PRIMARY KEY,"
                                " game_id INTEGER NOT NULL)";

// gameOf reads these by position, so the two must change together.
constexpr const char* kGameColumns =
    "id, user_id, ticket, seed, first_game, score, moves, received_ms, state, reason, verified_ms";

SubmittedGame gameOf(const Stmt& s) {
    SubmittedGame g;
    g.gameId = s.integer(0);
    g.userId = s.integer(1);
    g.ticket = s.text(2);
    g.seed = uint32_t(s.integer(3));
    g.firstGame = s.integer(4) != 0;
    g.score = s.integer(5);
    g.moves = s.text(6);
    g.receivedMs = s.integer(7);
    g.state = s.text(8);
    g.reason = s.text(9);
    g.verifiedMs = s.integer(10);
    return g;
}

sqlite3* openDb(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StorageError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    return db;
}

} // namespace

// The tables need no transaction here: each statement is IF NOT EXISTS, so a start that was cut
// short is completed by the next one.
SqliteGames::SqliteGames(const std::string& path) {
    try {
        mWriter = openDb(path);
        mReader = openDb(path);
        exec(mWriter, kTables);
    } catch (...) {
        sqlite3_close(mReader);
        sqlite3_close(mWriter);
        throw;
    }
}

// Call it before any worker is in verifyNext(): it cannot tell an abandoned claim from a live one,
// and a game still being replayed would be queued a second time.
void SqliteGames::requeueAbandoned() {
    // A process that stopped in the middle of a verification left its game claimed, or proven
    // but perhaps not yet on the boards: both are verified again.
    write([](sqlite3* db) {
        exec(db, "UPDATE games SET state = 'queued' WHERE state IN ('verifying', 'proven')");
    });
}

// Closing works only once every statement is finalized; here each one is local to a method, so
// none outlives its call.
SqliteGames::~SqliteGames() {
    sqlite3_close(mReader);
    sqlite3_close(mWriter);
}

// A plain return from the work commits, even when it wrote nothing; only an exception rolls back.
// The work must not call write() again, as the mutex is not recursive. BEGIN stands outside the
// try because a failed one leaves nothing to undo.
template <class F> void SqliteGames::write(F&& work) {
    std::lock_guard<std::mutex> g(mWriteLock);
    exec(mWriter, "BEGIN IMMEDIATE");
    try {
        work(mWriter);
        exec(mWriter, "COMMIT");
    } catch (...) {
        sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

GameTicket SqliteGames::issueTicket(int64_t userId, const std::string& id, uint32_t seed, int64_t nowMs) {
    GameTicket t{id, userId, seed, false, nowMs, 0};
    write([&](sqlite3* db) {
        // first_game is worked out in the insert itself, before the new row exists: a user's first
        // ticket gets 1, the next one 0, even if the first was never played. An id already taken
        // fails the step and rolls back.
        Stmt s(db, "INSERT INTO tickets (id, user_id, seed, first_game, issued_ms) VALUES (?1, ?2, ?3,"
                   " NOT EXISTS (SELECT 1 FROM tickets WHERE user_id = ?2), ?4) RETURNING first_game");
        s.bind(1, id).bind(2, userId).bind(3, int64_t(seed)).bind(4, nowMs);
        if (!s.step()) throw StorageError("ticket wrote no row");
        t.firstGame = s.integer(0) != 0;
        // Runs the statement to its end, so it is complete before the commit.
        while (s.step()) {
        }
    });
    return t;
}

std::optional<GameTicket> SqliteGames::ticket(const std::string& id) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, "SELECT id, user_id, seed, first_game, issued_ms, game_id FROM tickets WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return GameTicket{s.text(0),         s.integer(1), uint32_t(s.integer(2)),
                      s.integer(3) != 0, s.integer(4), s.integer(5)};
}

// Turns a ticket into a queued game. An unknown ticket leaves the result as it was constructed.
// The owner is checked before the use, so another device hears OtherDevice even for a used ticket.
Games::Submitted SqliteGames::submit(const std::string& ticketId, int64_t userId, int64_t score,
                                     const std::string& moves, int64_t nowMs) {
    Submitted out;
    // The writer holds the file's write lock from the look at the ticket to its use.
    write([&](sqlite3* db) {
        Stmt t(db, "SELECT user_id, seed, first_game, game_id FROM tickets WHERE id = ?1");
        t.bind(1, ticketId);
        if (!t.step()) return;
        if (t.integer(0) != userId) {
            out.outcome = Submit::OtherDevice;
            return;
        }
        if (t.integer(3) != 0) {
            out.outcome = Submit::Used;
            return;
        }
        // Seed and first_game are copied from the ticket, not taken from the caller; the score is
        // only the player's claim until the game is judged.
        Stmt g(db, "INSERT INTO games (user_id, ticket, seed, first_game, score, moves, received_ms)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        g.bind(1, userId).bind(2, ticketId).bind(3, t.integer(1)).bind(4, t.integer(2)).bind(5, score);
        g.bind(6, moves).bind(7, nowMs);
        g.step();
        // Read before any other insert on this connection, which would replace it.
        out.gameId = sqlite3_last_insert_rowid(db);
        Stmt u(db, "UPDATE tickets SET game_id = ?1 WHERE id = ?2");
        u.bind(1, out.gameId).bind(2, ticketId);
        u.step();
        out.outcome = Submit::Queued;
    });
    return out;
}

// Handles one game and returns its decision, or nullopt when nothing is queued. Both callbacks run
// with neither mutex held, so other workers can claim and submissions can go on during a long
// replay.
std::optional<Games::Decision> SqliteGames::verifyNext(int64_t nowMs, const Judge& judge, const Rank& rank) {
    std::optional<SubmittedGame> claimed;
    write([&](sqlite3* db) {
        // Choosing and marking happen in one statement under the write lock, so two workers cannot
        // claim the same game. RETURNING gives the row after the update, with its state already
        // verifying.
        static const std::string sql =
            std::string("UPDATE games SET state = 'verifying' WHERE id = (SELECT id FROM"
                        " games WHERE state = 'queued' ORDER BY id LIMIT 1) RETURNING ") +
            kGameColumns;
        Stmt s(db, sql.c_str());
        if (s.step()) claimed = gameOf(s);
        while (s.step()) {
        }
    });
    if (!claimed) return std::nullopt;

    // The replay runs with no lock held; the views it names are read as they stand now and
    // taken below, where a view another game's revival took meanwhile refuses this one.
    Evidence evidence = [this](const std::string& viewId) -> std::optional<RevivalEvidence> {
        std::lock_guard<std::mutex> g(mReadLock);
        // A game id of 0 means no game has taken the view yet. A game verified again after an
        // interruption can find its own id here. The ad_views table is made by SqliteStorage, not
        // by this class, and the prepare throws if it is absent.
        Stmt s(mReader, "SELECT v.user_id, v.use, v.rewarded, v.ledger_id, coalesce((SELECT game_id FROM"
                        " revivals r WHERE r.view_id = v.view_id), 0), v.complete_ms FROM ad_views v"
                        " WHERE v.view_id = ?1");
        s.bind(1, viewId);
        if (!s.step()) return std::nullopt;
        return RevivalEvidence{s.integer(0), s.text(1),    s.integer(2) != 0,
                               s.integer(3), s.integer(4), s.integer(5)};
    };
    GameVerdict verdict = judge(*claimed, evidence);
    write([&](sqlite3* db) {
        if (verdict.ranked) {
            for (const std::string& view : verdict.revivalViews) {
                Stmt r(db, "INSERT INTO revivals (view_id, game_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
                r.bind(1, view).bind(2, claimed->gameId);
                r.step();
                // The insert does nothing if the view is taken, so the owner is read back. Finding
                // its own id is fine: either the row is new or an earlier attempt at this game
                // left it.
                Stmt o(db, "SELECT game_id FROM revivals WHERE view_id = ?1");
                o.bind(1, view);
                if (o.step() && o.integer(0) != claimed->gameId) {
                    // Replacing the verdict destroys the list being looped over, so the break has
                    // to follow at once.
                    verdict = {false, "revival view used by another game", {}};
                    break;
                }
            }
        }
        Stmt u(db, "UPDATE games SET state = ?1, reason = ?2, verified_ms = ?3 WHERE id = ?4");
        // Stored as proven, not ranked, because the boards do not have the game yet; a stop from
        // here on leaves it for requeueAbandoned().
        u.bind(1, std::string(verdict.ranked ? "proven" : "refused")).bind(2, verdict.reason);
        u.bind(3, nowMs).bind(4, claimed->gameId);
        u.step();
    });
    claimed->reason = verdict.reason;
    claimed->verifiedMs = nowMs;
    if (!verdict.ranked) {
        claimed->state = "refused";
        return Decision{std::move(*claimed), std::move(verdict)};
    }
    claimed->state = "ranked";
    try {
        // May run more than once for a game, as the process can stop after it and before the last
        // write. It must therefore bear repeats, as SqliteBoards::rank does by the game's id.
        rank(*claimed);
    } catch (...) {
        // Left to the next worker, which proves it again (its revivals are already its own).
        write([&](sqlite3* db) {
            Stmt u(db, "UPDATE games SET state = 'queued' WHERE id = ?1 AND state = 'proven'");
            u.bind(1, claimed->gameId);
            u.step();
        });
        throw;
    }
    write([&](sqlite3* db) {
        // Moves the game only if it is still proven; one that was queued again meanwhile keeps its
        // newer state.
        Stmt u(db, "UPDATE games SET state = 'ranked' WHERE id = ?1 AND state = 'proven'");
        u.bind(1, claimed->gameId);
        u.step();
    });
    return Decision{std::move(*claimed), std::move(verdict)};
}

std::optional<SubmittedGame> SqliteGames::game(int64_t gameId) {
    std::lock_guard<std::mutex> g(mReadLock);
    static const std::string sql = std::string("SELECT ") + kGameColumns + " FROM games WHERE id = ?1";
    Stmt s(mReader, sql.c_str());
    s.bind(1, gameId);
    if (!s.step()) return std::nullopt;
    return gameOf(s);
}

// Visits in id order with the read lock held throughout, so the callback must not call ticket(),
// game(), counts() or this method. The open SELECT sees one snapshot: games submitted during the
// walk do not appear.
void SqliteGames::forEachGame(const std::function<void(const SubmittedGame&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    static const std::string sql = std::string("SELECT ") + kGameColumns + " FROM games ORDER BY id";
    Stmt s(mReader, sql.c_str());
    while (s.step())
        visit(gameOf(s));
}

// Everything neither refused nor ranked counts as queued: 2 queued, 1 verifying and 1 proven give
// 4. Refusals are listed per reason, the most frequent first and equal counts by reason.
Games::Counts SqliteGames::counts() {
    std::lock_guard<std::mutex> g(mReadLock);
    Counts c;
    Stmt s(mReader, "SELECT state, reason, count(*) FROM games GROUP BY state, reason ORDER BY count(*) DESC,"
                    " reason");
    while (s.step()) {
        std::string state = s.text(0);
        if (state == "refused")
            c.refused.emplace_back(s.text(1), s.integer(2));
        else if (state == "ranked")
            c.ranked += s.integer(2);
        else
            c.queued += s.integer(2);
    }
    return c;
}

} // namespace km::server
