// The sessions' part of the PostgreSQL storage: which login of a player was revoked last.
#include "PgStorage.h"

#include <libpq-fe.h>

namespace km::server {

namespace {

// One statement and its result. The constructor runs the SQL with the parameters bound as text to
// $1, $2 and so on, never pasted into it, and throws StorageError on failure, so a constructed
// Answer holds a usable result.
struct Answer {
    PGresult* r;
    Answer(PGconn* c, const char* sql, std::initializer_list<std::string> params) {
        std::vector<const char*> values;
        // Only pointers are kept; the strings belong to the caller's list, which lives until the
        // constructor returns.
        for (const std::string& p : params)
            values.push_back(p.c_str());
        r = PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            // The primary message only: the detail line may quote the row's values.
            const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            std::string msg = primary ? primary : "?";
            // A throwing constructor gets no destructor call, so the result is freed here, after
            // msg has copied the text that points into it.
            PQclear(r);
            throw StorageError("postgresql: " + msg);
        }
    }
    ~Answer() { PQclear(r); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
};

// A connection of the pool for the length of one call.
class Borrowed {
public:
    // Waits without a time limit for an idle connection. A call that holds one must not borrow a
    // second: with a pool of one it would wait for itself.
    Borrowed(std::mutex& lock, std::condition_variable& freed, std::vector<pg_conn*>& idle)
        : mLock(lock), mFreed(freed), mIdle(idle) {
        std::unique_lock<std::mutex> g(mLock);
        mFreed.wait(g, [this] { return !mIdle.empty(); });
        mConn = mIdle.back();
        mIdle.pop_back();
        // A dropped connection is reopened before use. If that fails, the statement fails too and
        // Answer throws.
        if (PQstatus(mConn) != CONNECTION_OK) PQreset(mConn);
    }
    ~Borrowed() {
        {
            std::lock_guard<std::mutex> g(mLock);
            mIdle.push_back(mConn);
        }
        mFreed.notify_one();
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    PGconn* get() const { return mConn; }

private:
    std::mutex& mLock;
    std::condition_variable& mFreed;
    std::vector<pg_conn*>& mIdle;
    PGconn* mConn = nullptr;
};

} // namespace

void PgStorage::createSessionTables(pg_conn* c) {
    Answer a(c,
             "CREATE TABLE IF NOT EXISTS session_revocations ("
             " user_id BIGINT PRIMARY KEY,"
             " login_time BIGINT NOT NULL)",
             {});
}

std::optional<Storage::SessionState> PgStorage::sessionState(int64_t userId) {
    Borrowed b(mLock, mFree, mIdle);
    // The left join keeps players who were never revoked; their missing row reads as 0. An unknown
    // id gives no row, hence nullopt.
    Answer a(b.get(),
             "SELECT u.device_id, u.login_time, coalesce(r.login_time, 0) FROM users u"
             " LEFT JOIN session_revocations r ON r.user_id = u.id WHERE u.id = $1",
             {std::to_string(userId)});
    if (PQntuples(a.r) != 1) return std::nullopt;
    SessionState s;
    s.deviceId = PQgetvalue(a.r, 0, 0);
    s.loginTime = std::stoll(PQgetvalue(a.r, 0, 1));
    s.revokedLogin = std::stoll(PQgetvalue(a.r, 0, 2));
    return s;
}

// Copies the player's present login_time into the revocation row, so sessionState reports equal
// loginTime and revokedLogin until login_time changes. Repeating the call overwrites the same row.
bool PgStorage::revokeSessions(const std::string& deviceId) {
    Borrowed b(mLock, mFree, mIdle);
    Answer a(b.get(),
             "INSERT INTO session_revocations (user_id, login_time)"
             " SELECT id, login_time FROM users WHERE device_id = $1"
             " ON CONFLICT (user_id) DO UPDATE SET login_time = EXCLUDED.login_time",
             {deviceId});
    // libpq gives the affected row count as text, inserted and updated rows alike; "0" means that
    // no player has this device id.
    return std::string(PQcmdTuples(a.r)) != "0";
}

bool PgStorage::knownDevice(const std::string& deviceId) {
    Borrowed b(mLock, mFree, mIdle);
    Answer a(b.get(), "SELECT 1 FROM users WHERE device_id = $1", {deviceId});
    return PQntuples(a.r) > 0;
}

} // namespace km::server
