#pragma once
// Players in one SQLite file in WAL mode, synchronous=FULL: a write is on disk when it
// returns. Concurrent logins share one transaction (group commit), so a burst costs one
// disk flush, not one each. Several processes may open the same file.
#include "Storage.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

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

private:
    struct Job;
    struct Kept;
    void writerLoop();
    void runBatch(std::deque<Job*>& batch);
    // Queues the job and waits until its batch is committed; rethrows the job's error.
    void submit(Job& job);

    sqlite3* mWriter = nullptr;  // used only by the writer thread
    std::unique_ptr<Kept> mKept; // the writer's prepared statements
    int mWalFrames = 0;          // the log's length after the last commit; writer thread
    sqlite3* mReader = nullptr;  // under mReadLock
    std::mutex mReadLock;

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<Job*> mQueue;
    size_t mAwaited = 0; // the queue's length at which the writer wants waking; 0 while it writes
    uint64_t mTaken = 0; // batches taken from the queue so far
    std::condition_variable mDone[2]; // a batch's end, by the parity of its number
    bool mStopping = false;
    std::thread mThread;
};

} // namespace km::server
