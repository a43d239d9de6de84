#pragma once
// Native preferences store: one SQLite file in the player's data folder, WAL journal with
// synchronous=NORMAL. Getters read a cache filled at open and never touch SQLite; sets go to
// the cache and wait for commit(), which stores them all in one transaction (see prefs.h for
// groups). A committed write survives the process dying at any point; a power cut may roll
// back the commits since the last checkpoint, but leaves a consistent file.
//
// Checkpoints (copying the journal into the file, with its two syncs) run on a thread of the
// store's own with its own connection, so a commit never waits for one.
//
// A file that is not a sound store (not SQLite, failing the quick check, a table of the wrong
// shape) is moved aside as <file>.corrupt-<n> with one error line, and a fresh store starts.
// A row the store cannot read (an unknown type, a value that does not match its type or does
// not fit it) is logged with its key and left out: that key reads as absent, every other key
// is kept. A file that cannot be opened for writing (read-only folder, full disk, locked) is
// left alone: its values are read once and the session plays on in memory (from a private
// copy of the file and its journal when the journal cannot be replayed in place). A commit that
// fails later is logged once, kept in memory and retried now and then. Main thread only.
#include "platform/prefs.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace km {

class SqlitePrefs : public PreferencesStore {
public:
    struct Options {
        // Journal pages that wake the checkpoint thread; 0 leaves checkpoints to SQLite's own
        // automatic ones, inside a commit (kept for comparison in benchmarks).
        int checkpointPages = 256;
        // Commits skipped after a failed one before trying again.
        int retryAfter = 60;
        // The SQLite VFS to use; empty for the default.
        std::string vfs;
    };

    explicit SqlitePrefs(std::filesystem::path file);
    SqlitePrefs(std::filesystem::path file, Options options);
    // Stores what is pending outside a group; an open group's writes are dropped.
    ~SqlitePrefs() override;
    SqlitePrefs(const SqlitePrefs&) = delete;
    SqlitePrefs& operator=(const SqlitePrefs&) = delete;

    bool hasKey(std::string_view key) override;
    int getInt(std::string_view key, int defaultValue = 0) override;
    float getFloat(std::string_view key, float defaultValue = 0.0f) override;
    std::string getString(std::string_view key, std::string_view defaultValue = {}) override;
    void readString(std::string_view key, std::string& out, std::string_view defaultValue = {}) override;
    void setInt(std::string_view key, int value) override;
    void setFloat(std::string_view key, float value) override;
    void setString(std::string_view key, std::string_view value) override;
    void deleteKey(std::string_view key) override;

    void beginGroup() override;
    void endGroup() override;
    void commit() override;
    // False while commits fail, and for a store that could not be opened for writing.
    bool canSave() const override { return mDb != nullptr && !mFailing; }

    // False when no file could be opened for writing; the values then last only for this session.
    bool isPersistent() const { return mDb != nullptr; }
    const std::filesystem::path& file() const { return mFile; }
    // Writes made but not yet stored.
    size_t pendingCount() const { return mPendingCount; }
    int groupDepth() const { return mGroupDepth; }
    // Transactions stored so far, and checkpoints the thread has completed; for tests and
    // benchmarks.
    long transactions() const { return mTransactions; }
    long checkpointsDone() const;

    using Value = std::variant<int, float, std::string>;

private:
    struct OpenResult {
        bool ok = false;
        bool damaged = false; // the file's contents are at fault, not the device
        std::string message;
    };
    class Checkpointer;

    OpenResult openDb();
    OpenResult loadAll();
    bool readOnlyCopy(std::string& message);
    void closeDb();
    bool moveAside(std::filesystem::path& aside, std::string& error);
    bool store(std::string& error);
    bool storeOne(const std::string& key, const std::optional<Value>& value);
    template <class V> void write(std::string_view key, const V& value);
    void clearPending();
    template <class T> T read(std::string_view key, T fallback) const;

    std::filesystem::path mFile;
    Options mOptions;
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mUpsert = nullptr;
    sqlite3_stmt* mDelete = nullptr;
    sqlite3_stmt* mBegin = nullptr;
    sqlite3_stmt* mCommit = nullptr;
    sqlite3_stmt* mRollback = nullptr;
    std::map<std::string, Value, std::less<>> mCache;
    // The latest write of each key since the last commit; none means deleted. Committed
    // entries stay, not pending, so a key written again reuses its node and its string.
    struct Pending {
        std::optional<Value> value;
        bool pending = false;
    };
    std::map<std::string, Pending, std::less<>> mPending;
    size_t mPendingCount = 0;
    int mGroupDepth = 0;
    bool mFailing = false; // the last commit failed and was logged
    int mRetryWait = 0;
    long mTransactions = 0;
    std::unique_ptr<Checkpointer> mCheckpointer;
};

} // namespace km
