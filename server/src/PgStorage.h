/*
 * Declares a storage backend whose calls share one set of connections. A call takes a connection
 * out of mIdle under mLock, runs its SQL on it and puts it back, then signals mFree so that a
 * waiting call can go on. The number of connections is therefore also the number of calls that can
 * talk to the database at once.
 */
#pragma once
// Players in PostgreSQL through libpq, a small pool of connections. Several server
// processes may share one database: the balance update locks the player's row.
#include "Storage.h"

#include <condition_variable>
#include <mutex>
#include <vector>

// Declared here so that includers don't need the libpq headers; PGconn in libpq is a typedef of
// this struct, so the pointers are interchangeable.
struct pg_conn;

namespace km::server {

class PgStorage : public Storage {
public:
    PgStorage(const std::string& conninfo, int connections);
    ~PgStorage() override;

    UserRecord login(const std::string& deviceId, int64_t nowMs) override;
    std::optional<UserRecord> find(int64_t userId) override;
    std::optional<UserRecord> credit(int64_t userId, int64_t nowMs, const Judge& judge) override;
    void addView(const AdView& view) override;
    bool startView(int64_t userId, const std::string& viewId, const std::string& use, int64_t nowMs) override;
    std::optional<bool> completeView(int64_t userId, const std::string& viewId, int64_t nowMs,
                                     const Verify& verify) override;
    void forEachUser(const std::function<void(const UserRecord&)>& visit) override;
    void forEachLedgerRow(const std::function<void(const LedgerRow&)>& visit) override;
    void forEachView(const std::function<void(const AdView&)>& visit) override;
    void forEachRefusal(const std::function<void(const Refusal&)>& visit) override;
    Stored storeEvents(const std::string& deviceId, const std::string& log, int64_t offset, int64_t next,
                       const std::vector<EventRecord>& events) override;
    void forEachEvent(const std::function<void(const EventRecord&)>& visit) override;

    // Sessions: in PgStorageSessions.cpp.
    std::optional<SessionState> sessionState(int64_t userId) override;
    bool revokeSessions(const std::string& deviceId) override;
    bool knownDevice(const std::string& deviceId) override;
    std::optional<UserRecord> loginKnown(const std::string& deviceId, int64_t nowMs) override;
    // Works on the connection it is given and takes neither mLock nor a place in the pool.
    static void createSessionTables(pg_conn* c);

private:
    class Lease;
    pg_conn* acquire();
    void release(pg_conn* c);

    std::string mConninfo;
    std::mutex mLock;
    std::condition_variable mFree;
    // Guarded by mLock. A connection in use is absent from this list, so no two calls can get the
    // same one.
    std::vector<pg_conn*> mIdle;
    std::vector<pg_conn*> mAll;
};

} // namespace km::server
