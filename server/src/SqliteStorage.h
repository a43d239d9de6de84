#pragma once
// Players in one SQLite file in WAL mode, synchronous=FULL: a write is on disk when it
// returns. Concurrent writes share one transaction (group commit), so a burst costs one
// disk flush, not one each. Several processes may open the same file.
#include "Storage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace km::server {

class SqliteStorage : public Storage {
public:
    explicit SqliteStorage(const std::string& path);
    ~SqliteStorage() override;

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

    // Sessions: in SqliteStorageSessions.cpp.
    std::optional<SessionState> sessionState(int64_t userId) override;
    bool revokeSessions(const std::string& deviceId) override;
    bool knownDevice(const std::string& deviceId) override;
    std::optional<UserRecord> loginKnown(const std::string& deviceId, int64_t nowMs) override;
    static void createSessionTables(sqlite3* db);

private:
    struct Job;
    struct Kept;
    // Runs `work(db)` on the writer's connection in the next batch and returns once that batch
    // is committed; rethrows what the work threw.
    template <class Work> void submit(Work& work);
    void submitJob(Job& job);
    // With the writer's role: writes what is queued, answers its callers, hands the role on.
    void write(Job& own);
    void runBatch(Job* batch);
    // Queued jobs, the writer's own among them; only the writer may walk them.
    size_t queued() const;

    sqlite3* mWriter = nullptr;  // used only by the caller holding the writer's role
    std::unique_ptr<Kept> mKept; // the writer's prepared statements
    int mWalFrames = 0;          // the log's length after the last commit; writer's role
    sqlite3* mReader = nullptr;  // under mReadLock
    std::mutex mReadLock;
    // The sessions' reads, prepared on first use: parsing them cost more than running them.
    sqlite3_stmt* mKnownDevice = nullptr;  // under mReadLock
    sqlite3_stmt* mSessionState = nullptr; // under mReadLock

    // The queue of writes and the writer's role in one word: the newest queued job, its low bit
    // set while a caller holds the role. Without a writer the queue is empty.
    std::atomic<uintptr_t> mQueue{0};
    // The writer's role only: how the last batch went, to judge whether waiting for more pays.
    size_t mExpected = 1;     // the last batch's size and what queued behind it
    bool mSlowCommits = true; // the last batch took longer than waiting for more would
    // Waiting for a fuller batch where commits are slow; callers queueing meanwhile ring.
    std::atomic<bool> mGathering{false};
    std::mutex mGatherLock;
    std::condition_variable mGathered;
};

} // namespace km::server
