#pragma once
// Players in one SQLite file in WAL mode, synchronous=FULL: a write is on disk when it
// returns. Concurrent logins share one transaction (group commit), so a burst costs one
// disk flush, not one each. Several processes may open the same file.
#include "Storage.h"

#include <condition_variable>
#include <deque>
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
    bool startView(int64_t userId, const std::string& viewId, int64_t nowMs) override;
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
    void runBatch(std::deque<Job*>& batch);
    // Queues the job and waits until its batch is committed; rethrows the job's error.
    void submit(Job& job);

    sqlite3* mWriter = nullptr;  // used only by the caller that is writing (mWriting)
    std::unique_ptr<Kept> mKept; // the writer's prepared statements
    int mWalFrames = 0;          // the log's length after the last commit; while writing
    sqlite3* mReader = nullptr;  // under mReadLock
    std::mutex mReadLock;
    // The sessions' reads, prepared on first use: parsing them cost more than running them.
    sqlite3_stmt* mKnownDevice = nullptr;  // under mReadLock
    sqlite3_stmt* mSessionState = nullptr; // under mReadLock

    std::mutex mLock;
    std::deque<Job*> mQueue;
    bool mWriting = false;             // a caller is writing a batch
    size_t mExpected = 1;              // the last batch's size and what queued behind it
    bool mSlowCommits = true;          // the last batch took longer than waiting for more would
    size_t mAwaited = 0;               // the queue's length the writing caller waits for; 0: none
    std::condition_variable mGathered; // the queue has reached mAwaited
    uint64_t mTaken = 0;               // batches taken from the queue so far
    // A batch's end, by the parity of its number; also who writes the next batch.
    std::condition_variable mDone[2];
};

} // namespace km::server
