/*
 * Stores accounts, their money, ad views and event logs in PostgreSQL, with the constructor
 * creating or upgrading the tables before any other call can run. An ad view is added, started and
 * completed, and a rewarded one is later spent by credit, which writes the ledger row, the marks
 * on the views and the new balance in one transaction. Credit and completeView both lock the
 * player's row in users first, so they take turns for one player. Each method leases a connection
 * from a shared pool and returns it on leaving, by return or by exception. The forEach methods
 * read a table in a fixed order and hand over its rows one at a time.
 */
#include "PgStorage.h"

#include <chrono>
#include <libpq-fe.h>

namespace km::server {

namespace {

// Sole owner of a PGresult. The move empties its source so that run can return one by value
// without a double free; PQclear accepts the null left behind.
struct Result {
    PGresult* r;
    explicit Result(PGresult* res) : r(res) {}
    ~Result() { PQclear(r); }
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

// Sends one statement with its parameters as text and throws StorageError unless it succeeds. The
// pointers in values lead into params, which outlives the call.
Result run(PGconn* c, const char* sql, std::initializer_list<std::string> params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    // Owned before the status is looked at, so the throw below frees it.
    Result res(PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(res.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(res.r));
    return res;
}

// Reads the first six columns in the order of kColumns. The column lists spelled out in login and
// credit must keep that order; credit appends its figures after them.
UserRecord user(const Result& res, int row) {
    UserRecord u;
    u.userId = std::stoll(PQgetvalue(res.r, row, 0));
    u.deviceId = PQgetvalue(res.r, row, 1);
    u.money = PQgetvalue(res.r, row, 2);
    u.createTime = std::stoll(PQgetvalue(res.r, row, 3));
    u.loginTime = std::stoll(PQgetvalue(res.r, row, 4));
    u.rvCount = int32_t(std::stol(PQgetvalue(res.r, row, 5)));
    return u;
}

constexpr const char* kColumns = "id, device_id, money, create_time, login_time, rv_count";
// Must match the positions view reads, with use last at 11.
constexpr const char* kViewColumns = "view_id, user_id, format, placement, creative_id, length_ms, fill_ms,"
                                     " start_ms, complete_ms, rewarded, ledger_id, use";

// An SQL NULL arrives as empty text and makes stoll throw, so queries wrap sums that may be empty
// in coalesce.
int64_t integer(const Result& res, int row, int col) {
    return std::stoll(PQgetvalue(res.r, row, col));
}

AdView view(const Result& res, int row) {
    AdView v;
    v.viewId = PQgetvalue(res.r, row, 0);
    v.userId = integer(res, row, 1);
    v.format = PQgetvalue(res.r, row, 2);
    v.placement = PQgetvalue(res.r, row, 3);
    v.creativeId = PQgetvalue(res.r, row, 4);
    v.lengthMs = integer(res, row, 5);
    v.fillMs = integer(res, row, 6);
    v.startMs = integer(res, row, 7);
    v.completeMs = integer(res, row, 8);
    // PostgreSQL writes booleans as t or f in text results.
    v.rewarded = std::string(PQgetvalue(res.r, row, 9)) == "t";
    v.ledgerId = integer(res, row, 10);
    v.use = PQgetvalue(res.r, row, 11);
    return v;
}

void openLedger(PGconn* c);

// Ad views and refusals; the ledger, whose rows are only ever appended (a trigger refuses
// changes and deletions), made on first open with one opening row per account there is.
void makeMoneyTables(PGconn* c) {
    // Zero stands for "not yet" in three columns: start_ms before the start, complete_ms before
    // the end, and ledger_id until a credit spends the view. The updates further down test for
    // these zeros.
    run(c, "CREATE TABLE IF NOT EXISTS ad_views ("
           " view_id TEXT PRIMARY KEY,"
           " user_id BIGINT NOT NULL,"
           " format TEXT NOT NULL,"
           " placement TEXT NOT NULL,"
           " creative_id TEXT NOT NULL,"
           " length_ms BIGINT NOT NULL,"
           " fill_ms BIGINT NOT NULL,"
           " start_ms BIGINT NOT NULL DEFAULT 0,"
           " complete_ms BIGINT NOT NULL DEFAULT 0,"
           " rewarded BOOLEAN NOT NULL DEFAULT FALSE,"
           " ledger_id BIGINT NOT NULL DEFAULT 0,"
           " use TEXT NOT NULL DEFAULT 'envelope')");
    // Views stored before a view told its use at its start read as an envelope's, which every
    // view was then. Under the opening's advisory lock, so one process adds it; looked up first,
    // since the change would lock the table against running servers even when it does nothing.
    Result hasUse =
        run(c, "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND"
               " table_name = 'ad_views' AND column_name = 'use'");
    if (PQntuples(hasUse.r) == 0)
        run(c, "ALTER TABLE ad_views ADD COLUMN IF NOT EXISTS use TEXT NOT NULL DEFAULT 'envelope'");
    // Serves credit's count of a player's rewarded views that no ledger row has used.
    run(c, "CREATE INDEX IF NOT EXISTS ad_views_unused ON ad_views (user_id, ledger_id, rewarded)");
    run(c, "CREATE TABLE IF NOT EXISTS refusals ("
           " id BIGSERIAL PRIMARY KEY,"
           " user_id BIGINT NOT NULL,"
           " time_ms BIGINT NOT NULL,"
           " claimed BIGINT NOT NULL,"
           " credited BIGINT NOT NULL)");
    // Looked up rather than left to IF NOT EXISTS, because the opening rows must be written once
    // only, together with the table.
    Result has = run(c, "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND"
                        " table_name = 'ledger'");
    if (PQntuples(has.r) == 0) openLedger(c);
    // A credit reads the device's steps of the last day and its steps without a view (rows that
    // used the allowance: a handful) from these alone.
    run(c, "DROP INDEX IF EXISTS ledger_by_user");
    run(c, "CREATE INDEX IF NOT EXISTS ledger_window ON ledger (user_id, time_ms, steps)");
    // The index holds only rows with steps above views, so a query has to repeat that condition,
    // as credit does, for the planner to use it.
    run(c,
        "CREATE INDEX IF NOT EXISTS ledger_unbacked ON ledger (user_id, steps, views) WHERE steps > views");
}

// Creates the ledger, its trigger and the opening rows as one unit. PostgreSQL can roll back table
// creation, so a failure part way leaves no ledger table and the next start tries again from the
// beginning.
void openLedger(PGconn* c) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    run(c, "BEGIN");
    try {
        run(c, "CREATE TABLE ledger ("
               " id BIGSERIAL PRIMARY KEY,"
               " user_id BIGINT NOT NULL,"
               " device_id TEXT NOT NULL,"
               " money_before TEXT NOT NULL,"
               " money_after TEXT NOT NULL,"
               " steps BIGINT NOT NULL,"
               " views BIGINT NOT NULL,"
               " view_ids TEXT NOT NULL,"
               " time_ms BIGINT NOT NULL,"
               " request_id TEXT NOT NULL,"
               " kind TEXT NOT NULL)");
        // Because a row cannot be changed once written, credit has to put the ids of the spent
        // views into the INSERT itself.
        run(c, "CREATE OR REPLACE FUNCTION ledger_append_only() RETURNS trigger LANGUAGE plpgsql AS"
               " $$ BEGIN RAISE EXCEPTION 'the ledger is append-only'; END $$");
        run(c, "CREATE TRIGGER ledger_no_change BEFORE UPDATE OR DELETE ON ledger FOR EACH ROW"
               " EXECUTE FUNCTION ledger_append_only()");
        // An account 7 holding 120 gets a row from 120 to 120 with no steps and the request id
        // opening-7, so its history starts at the balance it had. Accounts made later get no such
        // row; they begin at 0.
        run(c,
            "INSERT INTO ledger (user_id, device_id, money_before, money_after, steps, views, view_ids, "
            "time_ms,"
            " request_id, kind) SELECT id, device_id, money, money, 0, 0, '', $1, 'opening-' || id, 'opening'"
            " FROM users ORDER BY id",
            {std::to_string(now)});
        run(c, "COMMIT");
    } catch (...) {
        // Sent through PQexec directly, since run could throw here and hide the first error.
        Result rb(PQexec(c, "ROLLBACK"));
        throw;
    }
}

} // namespace

// Borrows a connection for one scope. Declare it before any Result, so that results are cleared
// and transactions ended before the connection goes back to the pool.
class PgStorage::Lease {
public:
    explicit Lease(PgStorage& s) : mStore(s), mConn(s.acquire()) {}
    ~Lease() { mStore.release(mConn); }
    PGconn* get() const { return mConn; }

private:
    PgStorage& mStore;
    PGconn* mConn;
};

PgStorage::PgStorage(const std::string& conninfo, int connections) : mConninfo(conninfo) {
    // The setup below uses mAll[0], and acquire would never return from an empty pool.
    if (connections < 1) connections = 1;
    try {
        for (int i = 0; i < connections; ++i) {
            PGconn* c = PQconnectdb(conninfo.c_str());
            if (PQstatus(c) != CONNECTION_OK) {
                // Copied before PQfinish frees the connection that holds the text. A connection
                // that failed was never added to mAll, so nothing closes it twice.
                std::string msg = PQerrorMessage(c);
                PQfinish(c);
                throw StorageError("cannot connect to postgresql: " + msg);
            }
            mAll.push_back(c);
            mIdle.push_back(c);
        }
        // Two processes starting at once may both try to create the table.
        Result lock(PQexec(mAll[0], "SELECT pg_advisory_lock(4242001)"));
        // The UNIQUE device_id is what login's ON CONFLICT relies on. Money is kept as text and
        // passes through this code as a string; no SQL here does arithmetic on it.
        run(mAll[0], "CREATE TABLE IF NOT EXISTS users ("
                     " id BIGSERIAL PRIMARY KEY,"
                     " device_id TEXT NOT NULL UNIQUE,"
                     " money TEXT NOT NULL DEFAULT '0',"
                     " create_time BIGINT NOT NULL,"
                     " login_time BIGINT NOT NULL,"
                     " rv_count INTEGER NOT NULL DEFAULT 0)");
        // Batches are known by the log they come from (log_id, '' for logs sent without an id).
        run(mAll[0], "CREATE TABLE IF NOT EXISTS event_batches ("
                     " device_id TEXT NOT NULL,"
                     " log_id TEXT NOT NULL DEFAULT '',"
                     " batch_offset BIGINT NOT NULL,"
                     " next_offset BIGINT NOT NULL,"
                     " PRIMARY KEY (device_id, log_id, batch_offset))");
        // seq is the event's position in its batch, so the key also gives back the order in which
        // the events were sent.
        run(mAll[0], "CREATE TABLE IF NOT EXISTS events ("
                     " device_id TEXT NOT NULL,"
                     " log_id TEXT NOT NULL DEFAULT '',"
                     " batch_offset BIGINT NOT NULL,"
                     " seq INTEGER NOT NULL,"
                     " backend TEXT NOT NULL,"
                     " name TEXT NOT NULL,"
                     " distinct_id TEXT NOT NULL,"
                     " time_ms BIGINT NOT NULL,"
                     " line TEXT NOT NULL,"
                     " PRIMARY KEY (device_id, log_id, batch_offset, seq))");
        // Tables made before batches carried their log: the column, and a key with it.
        Result old = run(mAll[0], "SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                  "current_schema() AND table_name = 'event_batches' AND column_name = "
                                  "'log_id'");
        // Tables just created above already have the column, so this upgrade runs only on older
        // ones.
        if (PQntuples(old.r) == 0) {
            // Old keys are dropped and new ones added in one transaction, so a failure cannot
            // leave a table without a primary key.
            run(mAll[0], "BEGIN");
            try {
                // The constraint name is the one PostgreSQL gives an unnamed primary key: the
                // table's name followed by _pkey.
                for (const char* table : {"event_batches", "events"})
                    run(mAll[0],
                        (std::string("ALTER TABLE ") + table +
                         " ADD COLUMN log_id TEXT NOT NULL DEFAULT '', DROP CONSTRAINT " + table + "_pkey")
                            .c_str());
                run(mAll[0], "ALTER TABLE event_batches ADD PRIMARY KEY (device_id, log_id, batch_offset)");
                run(mAll[0], "ALTER TABLE events ADD PRIMARY KEY (device_id, log_id, batch_offset, seq)");
                run(mAll[0], "COMMIT");
            } catch (...) {
                Result rb(PQexec(mAll[0], "ROLLBACK"));
                throw;
            }
        }
        createSessionTables(mAll[0]);
        // Needs the users table, whose accounts openLedger copies, and must stay inside the
        // advisory lock, since it looks for tables and columns before making them.
        makeMoneyTables(mAll[0]);
        // This connection goes on to serve the pool and its session would keep the lock, so it is
        // released by hand. After a failure, closing the connection does the same.
        Result unlock(PQexec(mAll[0], "SELECT pg_advisory_unlock(4242001)"));
    } catch (...) {
        // No destructor runs after a throwing constructor, so every connection opened so far is
        // closed here.
        for (PGconn* c : mAll)
            PQfinish(c);
        throw;
    }
}

// Closes leased and idle connections alike, so no call may still be running on this object.
PgStorage::~PgStorage() {
    for (PGconn* c : mAll)
        PQfinish(c);
}

// Blocks until a connection is idle and takes the one returned last. A thread that already holds a
// lease and asks for another can wait forever if the pool has no spare.
PGconn* PgStorage::acquire() {
    std::unique_lock<std::mutex> g(mLock);
    mFree.wait(g, [this] { return !mIdle.empty(); });
    PGconn* c = mIdle.back();
    mIdle.pop_back();
    // The reset reconnects in place, keeping the pointer in mAll valid. Its outcome is not tested;
    // a connection still down makes the next statement throw.
    if (PQstatus(c) != CONNECTION_OK) PQreset(c);
    return c;
}

void PgStorage::release(PGconn* c) {
    {
        std::lock_guard<std::mutex> g(mLock);
        mIdle.push_back(c);
    }
    // One connection came back, so waking one waiter is enough.
    mFree.notify_one();
}

// Creates the account on a device's first login and otherwise changes only login_time, leaving
// money and rv_count alone. The conflict branch must update something: with DO NOTHING, RETURNING
// would give no row for a known device.
UserRecord PgStorage::login(const std::string& deviceId, int64_t nowMs) {
    Lease l(*this);
    Result res = run(l.get(),
                     "INSERT INTO users (device_id, money, create_time, login_time) VALUES ($1, '0', $2, $2)"
                     " ON CONFLICT (device_id) DO UPDATE SET login_time = EXCLUDED.login_time"
                     " RETURNING id, device_id, money, create_time, login_time, rv_count",
                     {deviceId, std::to_string(nowMs)});
    if (PQntuples(res.r) != 1) throw StorageError("login wrote no row");
    return user(res, 0);
}

std::optional<UserRecord> PgStorage::find(int64_t userId) {
    Lease l(*this);
    Result res = run(l.get(), (std::string("SELECT ") + kColumns + " FROM users WHERE id = $1").c_str(),
                     {std::to_string(userId)});
    if (PQntuples(res.r) != 1) return std::nullopt;
    return user(res, 0);
}

// Locks the player, gathers the figures, asks judge for a plan and carries it out in the same
// transaction. The lock is held while judge runs, so a slow judge holds up that player's other
// credits and completions. An unknown player gives an empty result.
std::optional<UserRecord> PgStorage::credit(int64_t userId, int64_t nowMs, const Judge& judge) {
    Lease l(*this);
    PGconn* c = l.get();
    // This string hides the function user, which is why the call below is written out as
    // km::server::user.
    std::string user = std::to_string(userId);
    // Every trip to the database costs more than the work it does here, so the transaction's
    // start, the row lock and the figures go as one (the integers written in), the writes as one.
    // The row lock orders every credit and completion of this player, across processes too.
    std::string look =
        "BEGIN; SELECT u.id, u.device_id, u.money, u.create_time, u.login_time, u.rv_count,"
        " (SELECT count(*) FROM ad_views WHERE user_id = u.id AND ledger_id = 0 AND rewarded AND"
        " use <> 'revival'),"
        " (SELECT coalesce(sum(steps - views), 0) FROM ledger WHERE user_id = u.id AND"
        " steps > views), w.hour, w.day FROM users u, LATERAL (SELECT coalesce(sum(steps)"
        " FILTER (WHERE time_ms > " +
        std::to_string(nowMs - 3600 * 1000) +
        "), 0) AS hour, coalesce(sum(steps), 0) AS day FROM ledger WHERE user_id = u.id AND"
        " time_ms > " +
        std::to_string(nowMs - 24 * 3600 * 1000) + ") w WHERE u.id = " + user + " FOR UPDATE OF u";
    // PQexec takes several statements at once, which PQexecParams does not, and returns the last
    // one's result, here the SELECT's. With nowMs at 100000000 the hour counts rows after 96400000
    // and the day rows after 13600000; a row exactly on the limit is left out.
    Result res(PQexec(c, look.c_str()));
    try {
        // Tested inside the try because BEGIN may have succeeded even when the SELECT failed, and
        // the catch then ends that transaction.
        if (PQresultStatus(res.r) != PGRES_TUPLES_OK)
            throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(res.r));
        if (PQntuples(res.r) != 1) {
            // This return passes the catch by, so the open transaction is ended here before the
            // connection goes back.
            run(c, "ROLLBACK");
            return std::nullopt;
        }
        CreditState st;
        st.user = km::server::user(res, 0);
        // Columns 0 to 5 are the account; the four figures follow in the order the SELECT lists
        // them.
        st.unusedViews = integer(res, 0, 6);
        st.unbackedSteps = integer(res, 0, 7);
        st.stepsLastHour = integer(res, 0, 8);
        st.stepsLastDay = integer(res, 0, 9);
        CreditPlan plan = judge(st);
        // Returned as it stands when the plan has no ledger row, so a wholly refused credit
        // reports the unchanged balance.
        UserRecord u = st.user;
        if (plan.row) {
            LedgerRow& r = *plan.row;
            // The oldest unused views, the row naming them, the views marked used by it, the balance.
            // A revival's views pay for revivals only (AdNetwork::REVIVAL_USE).
            Result row =
                run(c,
                    "WITH v AS (SELECT view_id, complete_ms FROM ad_views WHERE user_id = $1 AND"
                    " ledger_id = 0 AND rewarded AND use <> 'revival' ORDER BY complete_ms, view_id"
                    " LIMIT $6),"
                    " r AS (INSERT INTO ledger (user_id, device_id, money_before, money_after, steps,"
                    " views, view_ids, time_ms, request_id, kind) VALUES ($1, $2, $3, $4, $5, $6,"
                    " (SELECT coalesce(string_agg(view_id, ',' ORDER BY complete_ms, view_id), '')"
                    " FROM v), $7, $8, $9) RETURNING id, view_ids),"
                    " used AS (UPDATE ad_views SET ledger_id = (SELECT id FROM r) WHERE view_id IN"
                    " (SELECT view_id FROM v)),"
                    " b AS (UPDATE users SET money = $4 WHERE id = $1)"
                    " SELECT view_ids, (SELECT count(*) FROM v) FROM r",
                    {user, u.deviceId, r.before, r.after, std::to_string(r.steps), std::to_string(r.views),
                     std::to_string(r.timeMs), r.requestId, r.kind});
            // The LIMIT takes at most the planned number and may find fewer. If the plan says 3
            // and only 2 are there, the row already inserted would claim 3, so the throw rolls
            // back ledger, marks and balance together.
            if (integer(row, 0, 1) != r.views) throw StorageError("fewer unused views than planned");
            r.viewIds = PQgetvalue(row.r, 0, 0);
            // Mirrors the UPDATE of users in the statement above, which saves reading the account
            // again.
            u.money = r.after;
        }
        // Separate from the ledger row: a plan may carry either, both or neither, and whatever it
        // carries commits together.
        if (plan.refusal)
            run(c, "INSERT INTO refusals (user_id, time_ms, claimed, credited) VALUES ($1, $2, $3, $4)",
                {user, std::to_string(plan.refusal->timeMs), std::to_string(plan.refusal->claimed),
                 std::to_string(plan.refusal->credited)});
        run(c, "COMMIT");
        return u;
    } catch (...) {
        Result rb(PQexec(c, "ROLLBACK"));
        throw;
    }
}

// Stores only what is known when the view is handed out; start, completion, reward, use and ledger
// id take the table's defaults whatever v holds. A view_id already stored makes this throw.
void PgStorage::addView(const AdView& v) {
    Lease l(*this);
    run(l.get(),
        "INSERT INTO ad_views (view_id, user_id, format, placement, creative_id, length_ms, fill_ms)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7)",
        {v.viewId, std::to_string(v.userId), v.format, v.placement, v.creativeId, std::to_string(v.lengthMs),
         std::to_string(v.fillMs)});
}

// True means the view exists and belongs to the player, not that this call started it. A start at
// 1000 followed by another at 2000 with a different use returns true both times, and the row keeps
// 1000 and the first use.
bool PgStorage::startView(int64_t userId, const std::string& viewId, const std::string& use, int64_t nowMs) {
    Lease l(*this);
    Result res =
        run(l.get(),
            "WITH v AS (SELECT view_id FROM ad_views WHERE view_id = $1 AND user_id = $2),"
            " s AS (UPDATE ad_views SET start_ms = $3, use = $4 WHERE view_id IN (SELECT view_id FROM v)"
            " AND start_ms = 0) SELECT count(*) FROM v",
            {viewId, std::to_string(userId), std::to_string(nowMs), use});
    // Counts v, the views found, not s, the rows changed, so a repeated start still succeeds.
    return integer(res, 0, 0) > 0;
}

// Empty when the player has no such view, otherwise whether this call earned the reward. A second
// completion returns false even if the first was rewarded, so a repeat cannot be counted twice.
std::optional<bool> PgStorage::completeView(int64_t userId, const std::string& viewId, int64_t nowMs,
                                            const Verify& verify) {
    Lease l(*this);
    PGconn* c = l.get();
    std::string user = std::to_string(userId);
    run(c, "BEGIN");
    try {
        // The player's row first, as a credit takes it, so the two never wait on each other.
        run(c, "SELECT 1 FROM users WHERE id = $1 FOR UPDATE", {user});
        Result res = run(c,
                         (std::string("SELECT ") + kViewColumns +
                          " FROM ad_views WHERE view_id = $1 AND user_id = $2 FOR UPDATE")
                             .c_str(),
                         {viewId, user});
        if (PQntuples(res.r) != 1) {
            run(c, "ROLLBACK");
            return std::nullopt;
        }
        AdView v = view(res, 0);
        bool rewarded = false;
        if (v.completeMs == 0) { // a view ends once
            // verify gets the view as it was before completion, with completeMs still 0, and runs
            // while both rows are locked.
            rewarded = verify(v);
            // The end is recorded even when verify says no, so a refused view cannot be completed
            // again with a better answer.
            run(c, "UPDATE ad_views SET complete_ms = $1, rewarded = $2 WHERE view_id = $3",
                {std::to_string(nowMs), rewarded ? "true" : "false", viewId});
            // Added up in the database while the player's row is locked, so completions of
            // different views at once are all counted.
            if (rewarded) run(c, "UPDATE users SET rv_count = rv_count + 1 WHERE id = $1", {user});
        }
        run(c, "COMMIT");
        return rewarded;
    } catch (...) {
        Result rb(PQexec(c, "ROLLBACK"));
        throw;
    }
}

// As in the other forEach methods, the whole result is in memory before the first visit and the
// connection stays leased until the last. A visitor calling back into this store takes a second
// connection, which a pool of one does not have. An exception from the visitor stops the walk.
void PgStorage::forEachUser(const std::function<void(const UserRecord&)>& visit) {
    Lease l(*this);
    Result res = run(l.get(), (std::string("SELECT ") + kColumns + " FROM users ORDER BY id").c_str());
    for (int i = 0, n = PQntuples(res.r); i < n; ++i)
        visit(user(res, i));
}

// Each player's rows come together, oldest first, so a visitor can compare a row's before with the
// previous row's after. Credit inserts while holding the player's lock, so within one player ids
// rise in the order of the credits.
void PgStorage::forEachLedgerRow(const std::function<void(const LedgerRow&)>& visit) {
    Lease l(*this);
    Result res =
        run(l.get(), "SELECT id, user_id, device_id, money_before, money_after, steps, views, view_ids,"
                     " time_ms, request_id, kind FROM ledger ORDER BY user_id, id");
    for (int i = 0, n = PQntuples(res.r); i < n; ++i) {
        LedgerRow r;
        r.id = integer(res, i, 0);
        r.userId = integer(res, i, 1);
        r.deviceId = PQgetvalue(res.r, i, 2);
        r.before = PQgetvalue(res.r, i, 3);
        r.after = PQgetvalue(res.r, i, 4);
        r.steps = integer(res, i, 5);
        r.views = integer(res, i, 6);
        r.viewIds = PQgetvalue(res.r, i, 7);
        r.timeMs = integer(res, i, 8);
        r.requestId = PQgetvalue(res.r, i, 9);
        r.kind = PQgetvalue(res.r, i, 10);
        visit(r);
    }
}

// Ordered by the text of the id, which gives a stable order but not one by time.
void PgStorage::forEachView(const std::function<void(const AdView&)>& visit) {
    Lease l(*this);
    Result res =
        run(l.get(), (std::string("SELECT ") + kViewColumns + " FROM ad_views ORDER BY view_id").c_str());
    for (int i = 0, n = PQntuples(res.r); i < n; ++i)
        visit(view(res, i));
}

void PgStorage::forEachRefusal(const std::function<void(const Refusal&)>& visit) {
    Lease l(*this);
    Result res = run(l.get(), "SELECT user_id, time_ms, claimed, credited FROM refusals ORDER BY id");
    // Filled by position, so the columns must follow the field order of Refusal.
    for (int i = 0, n = PQntuples(res.r); i < n; ++i)
        visit({integer(res, i, 0), integer(res, i, 1), integer(res, i, 2), integer(res, i, 3)});
}

// Stores a batch once, known by device, log and offset. If a batch at offset 0 ending at 500 is
// stored and one comes again from 0 ending at 800, nothing is written and the answer is a
// duplicate with 500, the end recorded first.
Storage::Stored PgStorage::storeEvents(const std::string& deviceId, const std::string& log, int64_t offset,
                                       int64_t next, const std::vector<EventRecord>& events) {
    Lease l(*this);
    PGconn* c = l.get();
    run(c, "BEGIN");
    try {
        // A resent batch meets the first one's key here and waits for it to commit or fail.
        Result b = run(c,
                       "INSERT INTO event_batches (device_id, log_id, batch_offset, next_offset)"
                       " VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                       {deviceId, log, std::to_string(offset), std::to_string(next)});
        // PQcmdTuples gives the number of inserted rows as text; a conflict gives 0.
        if (std::string(PQcmdTuples(b.r)) != "1") {
            // A new statement sees what the first sender committed while the insert waited. If
            // that sender rolled back, the insert would have gone through and this branch would
            // not run.
            Result first = run(c,
                               "SELECT next_offset FROM event_batches"
                               " WHERE device_id = $1 AND log_id = $2 AND batch_offset = $3",
                               {deviceId, log, std::to_string(offset)});
            if (PQntuples(first.r) != 1) throw StorageError("event batch vanished");
            Stored dup{true, std::stoll(PQgetvalue(first.r, 0, 0))};
            run(c, "ROLLBACK");
            return dup;
        }
        // The index becomes seq, so the caller's order is kept. Device, log and offset come from
        // the arguments, not from the record. An empty list still stores its batch row, which
        // makes a resend a duplicate.
        for (size_t i = 0; i < events.size(); ++i) {
            const EventRecord& r = events[i];
            run(c,
                "INSERT INTO events (device_id, log_id, batch_offset, seq, backend, name, distinct_id, "
                "time_ms,"
                " line) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                {deviceId, log, std::to_string(offset), std::to_string(i), r.backend, r.name, r.distinctId,
                 std::to_string(r.timeMs), r.line});
        }
        // The batch row and its events appear together, so finding the key proves that all of its
        // events were stored.
        run(c, "COMMIT");
        return Stored{false, next};
    } catch (...) {
        Result rb(PQexec(c, "ROLLBACK"));
        throw;
    }
}

void PgStorage::forEachEvent(const std::function<void(const EventRecord&)>& visit) {
    Lease l(*this);
    Result res =
        run(l.get(), "SELECT device_id, log_id, batch_offset, seq, backend, name, distinct_id, time_ms,"
                     " line FROM events ORDER BY device_id, log_id, batch_offset, seq");
    // One record is refilled for every row, so a visitor must copy what it wants to keep beyond
    // its call.
    EventRecord r;
    for (int i = 0, n = PQntuples(res.r); i < n; ++i) {
        r.deviceId = PQgetvalue(res.r, i, 0);
        r.log = PQgetvalue(res.r, i, 1);
        r.offset = std::stoll(PQgetvalue(res.r, i, 2));
        r.seq = int32_t(std::stol(PQgetvalue(res.r, i, 3)));
        r.backend = PQgetvalue(res.r, i, 4);
        r.name = PQgetvalue(res.r, i, 5);
        r.distinctId = PQgetvalue(res.r, i, 6);
        r.timeMs = std::stoll(PQgetvalue(res.r, i, 7));
        r.line = PQgetvalue(res.r, i, 8);
        visit(r);
    }
}

// Sessions: a returning device's login, which makes no account.
std::optional<UserRecord> PgStorage::loginKnown(const std::string& deviceId, int64_t nowMs) {
    Lease l(*this);
    Result res = run(
        l.get(),
        (std::string("UPDATE users SET login_time = $2 WHERE device_id = $1 RETURNING ") + kColumns).c_str(),
        {deviceId, std::to_string(nowMs)});
    // device_id is unique, so the update touches one row or none, and none means the device has no
    // account.
    if (PQntuples(res.r) != 1) return std::nullopt;
    return user(res, 0);
}

} // namespace km::server
