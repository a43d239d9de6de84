#include "PgStorage.h"

#include <libpq-fe.h>

namespace km::server {

namespace {

struct Result {
    PGresult* r;
    explicit Result(PGresult* res) : r(res) {}
    ~Result() { PQclear(r); }
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

Result run(PGconn* c, const char* sql, std::initializer_list<std::string> params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    Result res(PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(res.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw StorageError(std::string("postgresql: ") + PQresultErrorMessage(res.r));
    return res;
}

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

} // namespace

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
    if (connections < 1) connections = 1;
    try {
        for (int i = 0; i < connections; ++i) {
            PGconn* c = PQconnectdb(conninfo.c_str());
            if (PQstatus(c) != CONNECTION_OK) {
                std::string msg = PQerrorMessage(c);
                PQfinish(c);
                throw StorageError("cannot connect to postgresql: " + msg);
            }
            mAll.push_back(c);
            mIdle.push_back(c);
        }
        // Two processes starting at once may both try to create the table.
        Result lock(PQexec(mAll[0], "SELECT pg_advisory_lock(4242001)"));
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
        if (PQntuples(old.r) == 0) {
            run(mAll[0], "BEGIN");
            try {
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
        Result unlock(PQexec(mAll[0], "SELECT pg_advisory_unlock(4242001)"));
    } catch (...) {
        for (PGconn* c : mAll)
            PQfinish(c);
        throw;
    }
}

PgStorage::~PgStorage() {
    for (PGconn* c : mAll)
        PQfinish(c);
}

PGconn* PgStorage::acquire() {
    std::unique_lock<std::mutex> g(mLock);
    mFree.wait(g, [this] { return !mIdle.empty(); });
    PGconn* c = mIdle.back();
    mIdle.pop_back();
    if (PQstatus(c) != CONNECTION_OK) PQreset(c);
    return c;
}

void PgStorage::release(PGconn* c) {
    {
        std::lock_guard<std::mutex> g(mLock);
        mIdle.push_back(c);
    }
    mFree.notify_one();
}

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

std::optional<UserRecord> PgStorage::updateMoney(int64_t userId, int32_t rvCount, const Decide& decide) {
    Lease l(*this);
    PGconn* c = l.get();
    run(c, "BEGIN");
    try {
        Result res =
            run(c, (std::string("SELECT ") + kColumns + " FROM users WHERE id = $1 FOR UPDATE").c_str(),
                {std::to_string(userId)});
        if (PQntuples(res.r) != 1) {
            run(c, "ROLLBACK");
            return std::nullopt;
        }
        UserRecord u = user(res, 0);
        if (std::optional<std::string> money = decide(u)) {
            run(c, "UPDATE users SET money = $1, rv_count = $2 WHERE id = $3",
                {*money, std::to_string(rvCount), std::to_string(userId)});
            u.money = *money;
            u.rvCount = rvCount;
        }
        run(c, "COMMIT");
        return u;
    } catch (...) {
        Result rb(PQexec(c, "ROLLBACK"));
        throw;
    }
}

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
        if (std::string(PQcmdTuples(b.r)) != "1") {
            Result first = run(c,
                               "SELECT next_offset FROM event_batches"
                               " WHERE device_id = $1 AND log_id = $2 AND batch_offset = $3",
                               {deviceId, log, std::to_string(offset)});
            if (PQntuples(first.r) != 1) throw StorageError("event batch vanished");
            Stored dup{true, std::stoll(PQgetvalue(first.r, 0, 0))};
            run(c, "ROLLBACK");
            return dup;
        }
        for (size_t i = 0; i < events.size(); ++i) {
            const EventRecord& r = events[i];
            run(c,
                "INSERT INTO events (device_id, log_id, batch_offset, seq, backend, name, distinct_id, "
                "time_ms,"
                " line) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                {deviceId, log, std::to_string(offset), std::to_string(i), r.backend, r.name, r.distinctId,
                 std::to_string(r.timeMs), r.line});
        }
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

} // namespace km::server
