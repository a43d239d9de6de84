#include "SqliteStorage.h"

#include <chrono>
#include <sqlite3.h>
#include <unordered_map>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace km::server {

namespace {

// The text describes the connection's latest error, so call this before any other statement runs
// on `db`.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StorageError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw StorageError(std::string("sqlite: ") + msg);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql, unsigned flags = 0) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, flags, &stmt, nullptr) != SQLITE_OK) fail(db, "sqlite prepare");
    return stmt;
}

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : mDb(db), mStmt(prepare(db, sql)), mOwned(true) {}
    // One of the writer's statements, kept prepared: left reset for the next use.
    Stmt(sqlite3* db, sqlite3_stmt* kept) : mDb(db), mStmt(kept), mOwned(false) {}
    ~Stmt() {
        if (mOwned) {
            sqlite3_finalize(mStmt);
        } else {
            sqlite3_reset(mStmt);
            sqlite3_clear_bindings(mStmt);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `v` may go away before the
        // statement runs.
        sqlite3_bind_text(mStmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(mStmt, i, v);
        return *this;
    }
    // Needed between two runs of the same statement, since SQLite refuses new bindings on one that
    // has been stepped and not reset.
    void reset() {
        sqlite3_reset(mStmt);
        sqlite3_clear_bindings(mStmt);
    }
    bool step() {
        int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(mDb, "sqlite step");
    }
    // Reads columns by position, so the query must list them exactly as kColumns does.
    UserRecord user() const {
        UserRecord u;
        u.userId = sqlite3_column_int64(mStmt, 0);
        u.deviceId = text(1);
        u.money = text(2);
        u.createTime = sqlite3_column_int64(mStmt, 3);
        u.loginTime = sqlite3_column_int64(mStmt, 4);
        u.rvCount = int32_t(sqlite3_column_int64(mStmt, 5));
        return u;
    }

    AdView view() const {
        AdView v;
        v.viewId = text(0);
        v.userId = integer(1);
        v.format = text(2);
        v.placement = text(3);
        v.creativeId = text(4);
        v.lengthMs = integer(5);
        v.fillMs = integer(6);
        v.startMs = integer(7);
        v.completeMs = integer(8);
        v.rewarded = integer(9) != 0;
        v.ledgerId = integer(10);
        v.use = text(11);
        return v;
    }

    int64_t integer(int col) const { return sqlite3_column_int64(mStmt, col); }
    std::string text(int col) const {
        const unsigned char* t = sqlite3_column_text(mStmt, col);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(mStmt, col)))
                 : "";
    }

private:
    sqlite3* mDb;
    sqlite3_stmt* mStmt = nullptr;
    bool mOwned;
};

// Runs a kept statement that returns no rows.
void run(sqlite3* db, sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    // Resetting at once leaves the statement ready for the next batch, whether or not the step
    // succeeded; `rc` already holds the outcome.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db, "sqlite step");
}

constexpr const char* kColumns = "id, device_id, money, create_time, login_time, rv_count";
const std::string kFindDevice = std::string("SELECT ") + kColumns + " FROM users WHERE device_id = ?1";

// A device's batches are known by the log they come from (log_id, '' for logs sent without
// an id) and where they start in it.
constexpr const char* kEventTables = "CREATE TABLE IF NOT EXISTS event_batches ("
                                     " device_id TEXT NOT NULL,"
                                     " log_id TEXT NOT NULL DEFAULT '',"
                                     " batch_offset INTEGER NOT NULL,"
                                     " next_offset INTEGER NOT NULL,"
                                     " PRIMARY KEY (device_id, log_id, batch_offset));"
                                     "CREATE TABLE IF NOT EXISTS events ("
                                     " device_id TEXT NOT NULL,"
                                     " log_id TEXT NOT NULL DEFAULT '',"
                                     " batch_offset INTEGER NOT NULL,"
                                     " seq INTEGER NOT NULL,"
                                     " backend TEXT NOT NULL,"
                                     " name TEXT NOT NULL,"
                                     " distinct_id TEXT NOT NULL,"
                                     " time_ms INTEGER NOT NULL,"
                                     " line TEXT NOT NULL,"
                                     " PRIMARY KEY (device_id, log_id, batch_offset, seq))";

bool found(sqlite3* db, const char* sql) {
    Stmt s(db, sql);
    return s.step() && s.integer(0) > 0;
}

// Event tables made before batches carried their log get the column, their rows log ''.
// The key changes with it, so the tables are made anew and their rows copied.
void addLogColumn(sqlite3* db) {
    // Counts 1 only when event_batches exists without the log_id column. A new database gives 0
    // and is left to kEventTables.
    constexpr const char* kOld = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                 "'event_batches' AND NOT EXISTS (SELECT 1 FROM pragma_table_info("
                                 "'event_batches') WHERE name = 'log_id')";
    if (!found(db, kOld)) return;
    // Takes the write lock before looking again, so of two processes starting together the second
    // waits, finds the work done and commits nothing.
    exec(db, "BEGIN IMMEDIATE");
    try {
        if (found(db, kOld)) { // another process may have done it meanwhile
            // The old tables must give up their names first, because kEventTables creates a table
            // only if none of that name exists.
            exec(db, "ALTER TABLE event_batches RENAME TO event_batches_before_logs;"
                     "ALTER TABLE events RENAME TO events_before_logs;");
            exec(db, kEventTables);
            exec(
                db,
                "INSERT INTO event_batches (device_id, batch_offset, next_offset)"
                " SELECT device_id, batch_offset, next_offset FROM event_batches_before_logs;"
                "INSERT INTO events (device_id, batch_offset, seq, backend, name, distinct_id, time_ms, line)"
                " SELECT device_id, batch_offset, seq, backend, name, distinct_id, time_ms, line"
                " FROM events_before_logs;"
                "DROP TABLE event_batches_before_logs; DROP TABLE events_before_logs;");
        }
        exec(db, "COMMIT");
    } catch (...) {
        // The result is ignored so that the caller sees the error that caused the rollback.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Ad views, refusals and the ledger. The ledger refuses changes and deletions: a row is
// only ever appended, so the history an audit reads is the one the server wrote.
constexpr const char* kMoneyTables =
    "CREATE TABLE IF NOT EXISTS ad_views ("
    " view_id TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL,"
    " format TEXT NOT NULL,"
    " placement TEXT NOT NULL,"
    " creative_id TEXT NOT NULL,"
    " length_ms INTEGER NOT NULL,"
    " fill_ms INTEGER NOT NULL,"
    " start_ms INTEGER NOT NULL DEFAULT 0,"
    " complete_ms INTEGER NOT NULL DEFAULT 0,"
    " rewarded INTEGER NOT NULL DEFAULT 0,"
    " ledger_id INTEGER NOT NULL DEFAULT 0,"
    " use TEXT NOT NULL DEFAULT 'envelope');"
    "CREATE INDEX IF NOT EXISTS ad_views_unused ON ad_views (user_id, ledger_id, rewarded);"
    "CREATE TABLE IF NOT EXISTS refusals ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL,"
    " claimed INTEGER NOT NULL,"
    " credited INTEGER NOT NULL)";

constexpr const char* kLedger = "CREATE TABLE ledger ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " user_id INTEGER NOT NULL,"
                                " device_id TEXT NOT NULL,"
                                " money_before TEXT NOT NULL,"
                                " money_after TEXT NOT NULL,"
                                " steps INTEGER NOT NULL,"
                                " views INTEGER NOT NULL,"
                                " view_ids TEXT NOT NULL,"
                                " time_ms INTEGER NOT NULL,"
                                " request_id TEXT NOT NULL,"
                                " kind TEXT NOT NULL);"
                                "CREATE TRIGGER ledger_no_update BEFORE UPDATE ON ledger"
                                " BEGIN SELECT RAISE(ABORT, 'the ledger is append-only'); END;"
                                "CREATE TRIGGER ledger_no_delete BEFORE DELETE ON ledger"
                                " BEGIN SELECT RAISE(ABORT, 'the ledger is append-only'); END;";

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The ledger's first opening gives every account there is one opening row with its balance.
void openLedger(sqlite3* db) {
    constexpr const char* kMissing =
        "SELECT count(*) = 0 FROM sqlite_master WHERE type = 'table' AND name = 'ledger'";
    if (!found(db, kMissing)) return;
    exec(db, "BEGIN IMMEDIATE");
    try {
        if (found(db, kMissing)) { // another process may have done it meanwhile
            exec(db, kLedger);
            Stmt open(
                db,
                "INSERT INTO ledger (user_id, device_id, money_before, money_after, steps, views, view_ids,"
                " time_ms, request_id, kind) SELECT id, device_id, money, money, 0, 0, '', ?1,"
                " 'opening-' || id, 'opening' FROM users ORDER BY id");
            open.bind(1, wallMs());
            open.step();
        }
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

constexpr const char* kViewColumns = "view_id, user_id, format, placement, creative_id, length_ms, fill_ms,"
                                     " start_ms, complete_ms, rewarded, ledger_id, use";

// Views stored before a view told its use at its start get the column; they read as an envelope's,
// which is what every view was then.
void addUseColumn(sqlite3* db) {
    constexpr const char* kOld = "SELECT count(*) = 0 FROM pragma_table_info('ad_views') WHERE name = 'use'";
    if (!found(db, kOld)) return;
    exec(db, "BEGIN IMMEDIATE");
    try {
        if (found(db, kOld)) // another process may have done it meanwhile
            exec(db, "ALTER TABLE ad_views ADD COLUMN use TEXT NOT NULL DEFAULT 'envelope'");
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3* openDb(const std::string& path) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection, so two threads must
    // not use one at the same time. The writer thread has mWriter to itself once started, and
    // mReadLock guards mReader.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        // SQLite can hand back a handle even when opening fails, and it still has to be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        throw StorageError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db, 5000);
    // With a write-ahead log, readers go on seeing the last committed state while the writer
    // works.
    exec(db, "PRAGMA journal_mode=WAL");
    // FULL flushes the log at every commit, which is the cost that batching spreads over many
    // callers.
    exec(db, "PRAGMA synchronous=FULL");
    return db;
}

// How a queued job stands; its caller sleeps on the word while it is kSleeping.
enum : uint32_t { kQueued, kSleeping, kDone, kWrite };
constexpr uintptr_t kWriting = 1; // in SqliteStorage::mQueue: a caller holds the writer's role

// One caller's wait for its job, on the job's own word: each caller is woken alone, by the
// writer, and none of them contends for a lock on the way out.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void sleepOn(std::atomic<uint32_t>& word, uint32_t value) {
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value, std::memory_order_acquire);
#endif
}

// Sets the word and wakes its caller if it sleeps. The caller may return the moment the word
// is set, so the word is not read again; a wake-up arriving late finds an address whose
// sleepers, if any, check their own word again.
void settle(std::atomic<uint32_t>& word, uint32_t value) {
    if (word.exchange(value, std::memory_order_acq_rel) != kSleeping) return;
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    word.notify_one();
#endif
}

} // namespace

struct SqliteStorage::Job {
    template <class Work>
    explicit Job(Work& w) : run([](void* w, sqlite3* db) { (*static_cast<Work*>(w))(db); }), work(&w) {}
    void (*run)(void*, sqlite3*);
    void* work;
    std::exception_ptr error; // set by the writer before the job is done
    Job* next = nullptr;      // in the queue, the job queued before it; in a batch, the one after it
    std::atomic<uint32_t> state{kQueued};
};

// The writer's statements, prepared once: parsing them again for every login cost more
// than running them.
struct SqliteStorage::Kept {
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* savepoint = nullptr;
    sqlite3_stmt* release = nullptr;
    sqlite3_stmt* rollbackTo = nullptr;
    sqlite3_stmt* login = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> more; // by the text's address: one per call site

    sqlite3_stmt* get(sqlite3* db, const char* sql) {
        sqlite3_stmt*& s = more[sql];
        if (!s) s = prepare(db, sql, SQLITE_PREPARE_PERSISTENT);
        return s;
    }

    void prepareAll(sqlite3* db) {
        constexpr unsigned keep = SQLITE_PREPARE_PERSISTENT;
        begin = prepare(db, "BEGIN IMMEDIATE", keep);
        commit = prepare(db, "COMMIT", keep);
        savepoint = prepare(db, "SAVEPOINT job", keep);
        release = prepare(db, "RELEASE job", keep);
        rollbackTo = prepare(db, "ROLLBACK TO job", keep);
        login =
            prepare(db,
                    "INSERT INTO users (device_id, money, create_time, login_time) VALUES (?1, '0', ?2, ?2)"
                    " ON CONFLICT(device_id) DO UPDATE SET login_time = excluded.login_time",
                    keep);
    }
    void finalizeAll() {
        for (sqlite3_stmt* s : {begin, commit, savepoint, release, rollbackTo, login})
            sqlite3_finalize(s);
        for (auto& [sql, s] : more)
            sqlite3_finalize(s);
        more.clear();
    }
};

SqliteStorage::SqliteStorage(const std::string& path) : mKept(std::make_unique<Kept>()) {
    mWriter = openDb(path);
    try {
        exec(mWriter, "CREATE TABLE IF NOT EXISTS users ("
                      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                      " device_id TEXT NOT NULL UNIQUE,"
                      " money TEXT NOT NULL DEFAULT '0',"
                      " create_time INTEGER NOT NULL,"
                      " login_time INTEGER NOT NULL,"
                      " rv_count INTEGER NOT NULL DEFAULT 0)");
        addLogColumn(mWriter);
        exec(mWriter, kEventTables);
        createSessionTables(mWriter);
        exec(mWriter, kMoneyTables);
        addUseColumn(mWriter);
        openLedger(mWriter);
        // A credit reads the device's steps of the last day and its steps without a view (rows
        // that used the allowance: a handful) from these alone.
        exec(mWriter, "DROP INDEX IF EXISTS ledger_by_user;"
                      "CREATE INDEX IF NOT EXISTS ledger_window ON ledger (user_id, time_ms, steps);"
                      "CREATE INDEX IF NOT EXISTS ledger_unbacked ON ledger (user_id, steps, views) WHERE "
                      "steps > views");
        // Checkpoints happen after the batch's callers have their answers (see runBatch),
        // not inside its commit.
        sqlite3_wal_hook(
            mWriter,
            [](void* self, sqlite3*, const char*, int frames) {
                static_cast<SqliteStorage*>(self)->mWalFrames = frames;
                return SQLITE_OK;
            },
            this);
        mKept->prepareAll(mWriter);
        mReader = openDb(path);
    } catch (...) {
        mKept->finalizeAll();
        sqlite3_close(mWriter);
        sqlite3_close(mReader);
        throw;
    }
}

SqliteStorage::~SqliteStorage() {
    sqlite3_finalize(mKnownDevice);
    sqlite3_finalize(mSessionState);
    mKept->finalizeAll();
    sqlite3_close(mReader);
    sqlite3_close(mWriter);
}

void SqliteStorage::runBatch(Job* batch) {
    const Kept& k = *mKept;
    // A job alone needs no savepoint: its error ends the whole transaction.
    const bool alone = !batch->next;
    try {
        run(mWriter, k.begin);
        for (Job* job = batch; job; job = job->next) {
            if (!alone) run(mWriter, k.savepoint);
            try {
                job->run(job->work, mWriter);
                if (!alone) run(mWriter, k.release);
            } catch (...) {
                job->error = std::current_exception();
                if (alone) throw;
                run(mWriter, k.rollbackTo);
                run(mWriter, k.release);
            }
        }
        run(mWriter, k.commit);
    } catch (...) {
        // Nothing of the batch is on disk: every caller hears so.
        sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
        for (Job* job = batch; job; job = job->next)
            if (!alone || !job->error) job->error = std::current_exception();
    }
}

template <class Work> void SqliteStorage::submit(Work& work) {
    Job job(work);
    submitJob(job);
}

size_t SqliteStorage::queued() const {
    size_t n = 0;
    for (auto* j = reinterpret_cast<const Job*>(mQueue.load(std::memory_order_acquire) & ~kWriting); j;
         j = j->next)
        ++n;
    return n;
}

// A caller that finds nobody writing takes the writer's role and writes the queue, its own job
// with it, on its own thread: handing each write to a writer thread and the answer back cost
// two trips through the scheduler, more than the write. The others sleep on their own job until
// the writer settles it: done, or theirs to write next. So each waiting caller is woken once,
// and the role passes from caller to caller without a lock.
void SqliteStorage::submitJob(Job& job) {
    uintptr_t head = mQueue.load(std::memory_order_relaxed);
    for (;;) {
        // Without a writer the queue is empty: the job starts it and its caller writes.
        job.next = reinterpret_cast<Job*>(head & ~kWriting);
        if (mQueue.compare_exchange_weak(head, reinterpret_cast<uintptr_t>(&job) | kWriting)) break;
    }
    if (!(head & kWriting)) {
        write(job);
    } else {
        if (mGathering.load()) {
            std::lock_guard<std::mutex> g(mGatherLock);
            mGathered.notify_one();
        }
        for (;;) {
            uint32_t state = job.state.load(std::memory_order_acquire);
            if (state == kDone) break;
            if (state == kWrite) {
                write(job);
                break;
            }
            if (state == kQueued)
                job.state.compare_exchange_strong(state, kSleeping, std::memory_order_acquire);
            else
                sleepOn(job.state, kSleeping);
        }
    }
    if (job.error) std::rethrow_exception(job.error);
}

void SqliteStorage::write(Job& own) {
    // Callers whose write was just committed tend to come back with the next one; waiting a
    // moment for them lets one disk flush serve them all instead of every other batch. Only
    // worth it where a flush costs more than the wait: on a fast disk the wait and its
    // wake-ups cost more than the flushes they save.
    if (mSlowCommits && queued() < mExpected) {
        std::unique_lock<std::mutex> g(mGatherLock);
        mGathering.store(true);
        mGathered.wait_for(g, std::chrono::microseconds(300), [&] { return queued() >= mExpected; });
        mGathering.store(false);
    }
    // The queue taken whole, oldest first; the role stays taken.
    Job* batch = nullptr;
    size_t size = 0;
    for (auto* j = reinterpret_cast<Job*>(mQueue.exchange(kWriting, std::memory_order_acquire) & ~kWriting);
         j; ++size) {
        Job* older = j->next;
        j->next = batch;
        batch = j;
        j = older;
    }
    auto began = std::chrono::steady_clock::now();
    runBatch(batch);
    mSlowCommits = std::chrono::steady_clock::now() - began >= std::chrono::microseconds(300);
    for (Job* j = batch; j;) {
        Job* next = j->next; // a settled job may be gone at once
        if (j != &own) settle(j->state, kDone);
        j = next;
    }
    // Checkpoints after the batch's callers have their answers, not inside its commit.
    if (mWalFrames >= 1000) {
        sqlite3_wal_checkpoint_v2(mWriter, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        mWalFrames = 0;
    }
    mExpected = size;
    uintptr_t head = kWriting;
    if (mQueue.compare_exchange_strong(head, 0, std::memory_order_release, std::memory_order_acquire)) return;
    // Callers queued meanwhile: the one waiting longest writes next.
    Job* oldest = reinterpret_cast<Job*>(head & ~kWriting);
    for (++mExpected; oldest->next; ++mExpected)
        oldest = oldest->next;
    settle(oldest->state, kWrite);
}

UserRecord SqliteStorage::login(const std::string& deviceId, int64_t nowMs) {
    UserRecord out;
    auto work = [&](sqlite3* db) {
        Stmt(db, mKept->login).bind(1, deviceId).bind(2, nowMs).step();
        // Read back rather than returned (see loginKnown).
        Stmt s(db, mKept->get(db, kFindDevice.c_str()));
        s.bind(1, deviceId);
        if (!s.step()) throw StorageError("login wrote no row");
        out = s.user();
    };
    submit(work);
    return out;
}

// Sees committed data only. A login is visible here once login() has returned, since that waits
// for the commit.
std::optional<UserRecord> SqliteStorage::find(int64_t userId) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, (std::string("SELECT ") + kColumns + " FROM users WHERE id = ?1").c_str());
    s.bind(1, userId);
    if (!s.step()) return std::nullopt;
    return s.user();
}

std::optional<UserRecord> SqliteStorage::credit(int64_t userId, int64_t nowMs, const Judge& judge) {
    std::optional<UserRecord> out;
    auto work = [&](sqlite3* db) {
        // The writer holds the database's write lock for the whole batch, so nothing read
        // here can change before the writes below.
        Kept& k = *mKept;
        CreditState st;
        {
            // One look at the row and the figures: each statement is a trip through the VM.
            Stmt s(db,
                   k.get(db,
                         "SELECT id, device_id, money, create_time, login_time, rv_count,"
                         " (SELECT count(*) FROM ad_views WHERE user_id = ?1 AND ledger_id = 0 AND"
                         " rewarded = 1 AND use <> 'revival'),"
                         " (SELECT coalesce(sum(steps - views), 0) FROM ledger WHERE user_id = ?1 AND"
                         " steps > views),"
                         " (SELECT coalesce(sum(CASE WHEN time_ms > ?2 THEN steps ELSE 0 END), 0) ||"
                         " ' ' || coalesce(sum(steps), 0) FROM ledger WHERE user_id = ?1 AND time_ms > ?3)"
                         " FROM users WHERE id = ?1"));
            s.bind(1, userId).bind(2, nowMs - 3600 * 1000).bind(3, nowMs - 24 * 3600 * 1000);
            if (!s.step()) return;
            st.user = s.user();
            st.unusedViews = s.integer(6);
            st.unbackedSteps = s.integer(7);
            std::string window = s.text(8);
            size_t space = window.find(' ');
            st.stepsLastHour = std::stoll(window.substr(0, space));
            st.stepsLastDay = std::stoll(window.substr(space + 1));
        }
        CreditPlan plan = judge(st);
        UserRecord u = st.user;
        if (plan.row) {
            LedgerRow& r = *plan.row;
            std::vector<std::string> views;
            if (r.views > 0) {
                // A revival's views pay for revivals only (AdNetwork::REVIVAL_USE).
                Stmt v(db, k.get(db, "SELECT view_id FROM ad_views WHERE user_id = ?1 AND ledger_id = 0 AND"
                                     " rewarded = 1 AND use <> 'revival' ORDER BY complete_ms, view_id"
                                     " LIMIT ?2"));
                v.bind(1, userId).bind(2, r.views);
                while (v.step())
                    views.push_back(v.text(0));
            }
            if (int64_t(views.size()) != r.views) throw StorageError("fewer unused views than planned");
            r.viewIds.clear();
            for (const std::string& id : views)
                r.viewIds += (r.viewIds.empty() ? "" : ",") + id;
            {
                Stmt w(db,
                       k.get(db,
                             "INSERT INTO ledger (user_id, device_id, money_before, money_after, steps,"
                             " views, view_ids, time_ms, request_id, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
                             " ?7, ?8, ?9, ?10)"));
                w.bind(1, userId).bind(2, u.deviceId).bind(3, r.before).bind(4, r.after).bind(5, r.steps);
                w.bind(6, r.views).bind(7, r.viewIds).bind(8, r.timeMs).bind(9, r.requestId).bind(10, r.kind);
                w.step();
            }
            int64_t row = sqlite3_last_insert_rowid(db);
            for (const std::string& id : views) {
                Stmt w(db, k.get(db, "UPDATE ad_views SET ledger_id = ?1 WHERE view_id = ?2"));
                w.bind(1, row).bind(2, id);
                w.step();
            }
            Stmt w(db, k.get(db, "UPDATE users SET money = ?1 WHERE id = ?2"));
            w.bind(1, r.after).bind(2, userId);
            w.step();
            u.money = r.after;
        }
        if (plan.refusal) {
            Stmt w(db,
                   k.get(db, "INSERT INTO refusals (user_id, time_ms, claimed, credited) VALUES (?1, ?2, ?3,"
                             " ?4)"));
            w.bind(1, userId).bind(2, plan.refusal->timeMs).bind(3, plan.refusal->claimed);
            w.bind(4, plan.refusal->credited);
            w.step();
        }
        out = u;
    };
    submit(work);
    return out;
}

void SqliteStorage::addView(const AdView& v) {
    auto work = [&](sqlite3* db) {
        Stmt w(db, mKept->get(db, "INSERT INTO ad_views (view_id, user_id, format, placement, creative_id,"
                                  " length_ms, fill_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        w.bind(1, v.viewId).bind(2, v.userId).bind(3, v.format).bind(4, v.placement).bind(5, v.creativeId);
        w.bind(6, v.lengthMs).bind(7, v.fillMs);
        w.step();
    };
    submit(work);
}

bool SqliteStorage::startView(int64_t userId, const std::string& viewId, const std::string& use,
                              int64_t nowMs) {
    bool known = false;
    auto work = [&](sqlite3* db) {
        Stmt s(db, mKept->get(db, "SELECT start_ms FROM ad_views WHERE view_id = ?1 AND user_id = ?2"));
        s.bind(1, viewId).bind(2, userId);
        if (!s.step()) return;
        known = true;
        if (s.integer(0) != 0) return;
        Stmt w(db, mKept->get(db, "UPDATE ad_views SET start_ms = ?1, use = ?3 WHERE view_id = ?2"));
        w.bind(1, nowMs).bind(2, viewId).bind(3, use);
        w.step();
    };
    submit(work);
    return known;
}

std::optional<bool> SqliteStorage::completeView(int64_t userId, const std::string& viewId, int64_t nowMs,
                                                const Verify& verify) {
    std::optional<bool> out;
    auto work = [&](sqlite3* db) {
        AdView v;
        {
            static const std::string sql =
                std::string("SELECT ") + kViewColumns + " FROM ad_views WHERE view_id = ?1 AND user_id = ?2";
            Stmt s(db, mKept->get(db, sql.c_str()));
            s.bind(1, viewId).bind(2, userId);
            if (!s.step()) return;
            v = s.view();
        }
        out = false;
        if (v.completeMs != 0) return; // a view ends once
        v.rewarded = verify(v);
        v.completeMs = nowMs;
        Stmt w(db, mKept->get(db, "UPDATE ad_views SET complete_ms = ?1, rewarded = ?2 WHERE view_id = ?3"));
        w.bind(1, nowMs).bind(2, int64_t(v.rewarded)).bind(3, viewId);
        w.step();
        if (v.rewarded) {
            Stmt c(db, mKept->get(db, "UPDATE users SET rv_count = rv_count + 1 WHERE id = ?1"));
            c.bind(1, userId);
            c.step();
        }
        out = v.rewarded;
    };
    submit(work);
    return out;
}

void SqliteStorage::forEachUser(const std::function<void(const UserRecord&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, (std::string("SELECT ") + kColumns + " FROM users ORDER BY id").c_str());
    while (s.step())
        visit(s.user());
}

void SqliteStorage::forEachLedgerRow(const std::function<void(const LedgerRow&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader,
           "SELECT id, user_id, device_id, money_before, money_after, steps, views, view_ids, time_ms,"
           " request_id, kind FROM ledger ORDER BY user_id, id");
    while (s.step()) {
        LedgerRow r;
        r.id = s.integer(0);
        r.userId = s.integer(1);
        r.deviceId = s.text(2);
        r.before = s.text(3);
        r.after = s.text(4);
        r.steps = s.integer(5);
        r.views = s.integer(6);
        r.viewIds = s.text(7);
        r.timeMs = s.integer(8);
        r.requestId = s.text(9);
        r.kind = s.text(10);
        visit(r);
    }
}

void SqliteStorage::forEachView(const std::function<void(const AdView&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, (std::string("SELECT ") + kViewColumns + " FROM ad_views ORDER BY view_id").c_str());
    while (s.step())
        visit(s.view());
}

void SqliteStorage::forEachRefusal(const std::function<void(const Refusal&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, "SELECT user_id, time_ms, claimed, credited FROM refusals ORDER BY id");
    while (s.step())
        visit({s.integer(0), s.integer(1), s.integer(2), s.integer(3)});
}

Storage::Stored SqliteStorage::storeEvents(const std::string& deviceId, const std::string& log,
                                           int64_t offset, int64_t next,
                                           const std::vector<EventRecord>& events) {
    Stored stored;
    auto work = [&](sqlite3* db) {
        Stmt b(db, "INSERT INTO event_batches (device_id, log_id, batch_offset, next_offset)"
                   " VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING");
        b.bind(1, deviceId).bind(2, log).bind(3, offset).bind(4, next);
        b.step();
        if (sqlite3_changes(db) == 0) {
            Stmt first(db, "SELECT next_offset FROM event_batches"
                           " WHERE device_id = ?1 AND log_id = ?2 AND batch_offset = ?3");
            first.bind(1, deviceId).bind(2, log).bind(3, offset);
            if (!first.step()) throw StorageError("event batch vanished");
            stored.duplicate = true;
            stored.next = first.integer(0);
            return;
        }
        Stmt e(db, "INSERT INTO events (device_id, log_id, batch_offset, seq, backend, name, distinct_id,"
                   " time_ms, line) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        for (size_t i = 0; i < events.size(); ++i) {
            const EventRecord& r = events[i];
            e.reset();
            e.bind(1, deviceId).bind(2, log).bind(3, offset).bind(4, int64_t(i)).bind(5, r.backend);
            e.bind(6, r.name).bind(7, r.distinctId).bind(8, r.timeMs).bind(9, r.line);
            e.step();
        }
        stored.next = next;
    };
    submit(work);
    return stored;
}

// Holds mReadLock for the whole walk, so find() waits meanwhile and `visit` must not call back
// into either reading method. The running query sees one snapshot, without events committed after
// it began.
void SqliteStorage::forEachEvent(const std::function<void(const EventRecord&)>& visit) {
    std::lock_guard<std::mutex> g(mReadLock);
    Stmt s(mReader, "SELECT device_id, log_id, batch_offset, seq, backend, name, distinct_id, time_ms, line"
                    " FROM events ORDER BY device_id, log_id, batch_offset, seq");
    // One record is refilled for every row, so a visitor must copy whatever it wants to keep.
    EventRecord r;
    while (s.step()) {
        r.deviceId = s.text(0);
        r.log = s.text(1);
        r.offset = s.integer(2);
        r.seq = int32_t(s.integer(3));
        r.backend = s.text(4);
        r.name = s.text(5);
        r.distinctId = s.text(6);
        r.timeMs = s.integer(7);
        r.line = s.text(8);
        visit(r);
    }
}

// Sessions: a returning device's login, which makes no account.
std::optional<UserRecord> SqliteStorage::loginKnown(const std::string& deviceId, int64_t nowMs) {
    // A look and an update by row id rather than one UPDATE ... RETURNING: SQLite gathers what
    // RETURNING returns in a temporary table and guards the statement with a journal of its
    // own, and making and freeing those cost more than the login's write.
    std::optional<UserRecord> out;
    auto work = [&](sqlite3* db) {
        {
            Stmt s(db, mKept->get(db, kFindDevice.c_str()));
            s.bind(1, deviceId);
            if (!s.step()) return;
            out = s.user();
        }
        Stmt w(db, mKept->get(db, "UPDATE users SET login_time = ?1 WHERE id = ?2"));
        w.bind(1, nowMs).bind(2, out->userId);
        w.step();
        out->loginTime = nowMs;
    };
    submit(work);
    return out;
}

} // namespace km::server
