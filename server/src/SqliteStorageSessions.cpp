// The sessions' part of the SQLite storage: which login of a player was revoked last.
#include "SqliteStorage.h"

#include <sqlite3.h>

namespace km::server {

namespace {

// A statement for one use: prepared here or, when given a slot, kept there across uses.
class Query {
public:
    // With a slot, the first use prepares the statement and stores it there, and later uses return
    // early with it. A failed prepare throws before the slot is set, so the next use prepares
    // again.
    Query(sqlite3* db, const char* sql, sqlite3_stmt** kept = nullptr) : mDb(db), mKept(kept) {
        if (kept && *kept) {
            mStmt = *kept;
            return;
        }
        if (sqlite3_prepare_v3(db, sql, -1, kept ? SQLITE_PREPARE_PERSISTENT : 0, &mStmt, nullptr) !=
            SQLITE_OK)
            throw StorageError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
        if (kept) *kept = mStmt;
    }
    // A kept statement must be reset, or it would hold its read open and not start over next time.
    // Reset leaves bindings in place, so they are cleared separately.
    ~Query() {
        if (mKept) {
            sqlite3_reset(mStmt);
            sqlite3_clear_bindings(mStmt);
        } else {
            sqlite3_finalize(mStmt);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& bind(int i, int64_t v) {
        sqlite3_bind_int64(mStmt, i, v);
        return *this;
    }
    Query& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive this call.
        sqlite3_bind_text(mStmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    bool step() {
        int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StorageError(std::string("sqlite step: ") + sqlite3_errmsg(mDb));
    }
    sqlite3_stmt* get() const { return mStmt; }

private:
    sqlite3* mDb;
    sqlite3_stmt** mKept;
    sqlite3_stmt* mStmt = nullptr;
};

} // namespace

void SqliteStorage::createSessionTables(sqlite3* db) {
    char* err = nullptr;
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS session_revocations ("
                     " user_id INTEGER PRIMARY KEY,"
                     " login_time INTEGER NOT NULL)",
                     nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw StorageError("sqlite: " + msg);
    }
}

std::optional<Storage::SessionState> SqliteStorage::sessionState(int64_t userId) {
    std::lock_guard<std::mutex> g(mReadLock);
    // Declared after the lock guard, so it is destroyed first: the shared statement is reset while
    // the lock is still held.
    Query q(mReader,
            "SELECT u.device_id, u.login_time, coalesce(r.login_time, 0) FROM users u"
            " LEFT JOIN session_revocations r ON r.user_id = u.id WHERE u.id = ?1",
            &mSessionState);
    q.bind(1, userId);
    if (!q.step()) return std::nullopt;
    SessionState s;
    // The text is fetched before its byte count, so the count is that of the UTF-8 form. A NULL
    // column gives a null pointer and length 0, hence an empty id.
    const unsigned char* t = sqlite3_column_text(q.get(), 0);
    s.deviceId.assign(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(q.get(), 0)));
    s.loginTime = sqlite3_column_int64(q.get(), 1);
    s.revokedLogin = sqlite3_column_int64(q.get(), 2);
    return s;
}

bool SqliteStorage::revokeSessions(const std::string& deviceId) {
    // Rare (an operator's command), so it goes through the reader's connection in a
    // transaction of its own rather than through the login writer's queue.
    std::lock_guard<std::mutex> g(mReadLock);
    // Copies the player's current login time into the one row kept per player. After revoking
    // login 1000, a new login at 2000 differs from the stored 1000 and is not covered by it.
    Query q(mReader, "INSERT INTO session_revocations (user_id, login_time)"
                     " SELECT id, login_time FROM users WHERE device_id = ?1"
                     " ON CONFLICT(user_id) DO UPDATE SET login_time = excluded.login_time");
    q.bind(1, deviceId);
    q.step();
    // Read under the same lock, so no other statement on this connection can change the count. An
    // unknown device selects no row and gives 0; revoking the same login twice still counts as a
    // change.
    return sqlite3_changes(mReader) > 0;
}

bool SqliteStorage::knownDevice(const std::string& deviceId) {
    std::lock_guard<std::mutex> g(mReadLock);
    Query q(mReader, "SELECT 1 FROM users WHERE device_id = ?1", &mKnownDevice);
    q.bind(1, deviceId);
    return q.step();
}

} // namespace km::server
