#include "engine/native/SqlitePrefs.h"

#include "platform/log.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace km {
namespace {

enum ValueType { TYPE_INT = 0, TYPE_FLOAT = 1, TYPE_STRING = 2 };

// Codes that say the file's contents are wrong; anything else (busy, I/O, permissions,
// memory) is a problem of the moment and must not cost the player the file.
bool isDamage(int rc) {
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
        return true;
    default:
        return false;
    }
}

// The check's report can run to many lines; the log gets one, and the start of it.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    if (text.size() > 160) text = text.substr(0, 160) + "...";
    return text;
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

const char* vfsName(const std::string& vfs) {
    return vfs.empty() ? nullptr : vfs.c_str();
}

const char* storageName(int storage) {
    switch (storage) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

// Runs a prepared statement that returns no rows and makes it ready for the next run.
int run(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc;
}

// More unreadable rows than this are counted, not listed.
constexpr int LOGGED_BAD_ROWS = 8;

} // namespace

// Copies the journal into the file on its own connection whenever asked, so the syncs this
// takes never fall inside a commit on the main thread.
class SqlitePrefs::Checkpointer {
public:
    Checkpointer(std::string file, std::string vfs) : mFile(std::move(file)), mVfs(std::move(vfs)) {
        mThread = std::thread([this] { loop(); });
    }
    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    void request() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mWanted = true;
        }
        mWake.notify_one();
    }
    long done() const { return mDone.load(std::memory_order_relaxed); }

private:
    void loop() {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(mFile.c_str(), &db, SQLITE_OPEN_READWRITE, vfsName(mVfs)) != SQLITE_OK) {
            // Without a connection the journal only grows until the next start; nothing is lost.
            sqlite3_close(db);
            db = nullptr;
        }
        // A connection learns that the file uses a journal only on its first read; until
        // then a checkpoint does nothing.
        if (db &&
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mWanted || mStop; });
            if (mStop) break;
            mWanted = false;
            lock.unlock();
            // Passive: never waits for the writer and never makes it wait.
            if (db && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
                          SQLITE_OK)
                mDone.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
        }
        lock.unlock();
        sqlite3_close(db);
    }

    const std::string mFile;
    const std::string mVfs;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mWanted = false;
    bool mStop = false;
    std::atomic<long> mDone{0};
    std::thread mThread; // last, so everything it uses exists first
};

SqlitePrefs::SqlitePrefs(std::filesystem::path file) : SqlitePrefs(std::move(file), Options{}) {
}

SqlitePrefs::SqlitePrefs(std::filesystem::path file, Options options)
    : mFile(std::move(file)), mOptions(std::move(options)) {
    OpenResult first = openDb();
    if (first.ok) return;
    closeDb();
    const std::string where = mFile.string();
    if (!first.damaged) {
        // The device is at fault (read-only folder, full disk, a lock): the player's saved game
        // is still there and is shown, it only cannot grow this session.
        std::string readError;
        if (readOnlyCopy(readError)) {
            Log::error("preferences: cannot write " + where + " (" + first.message +
                       "); showing the saved values, progress is not saved this session");
            return;
        }
        Log::error("preferences: cannot open " + where + " (" + first.message +
                   "); values last only for this session");
        return;
    }
    std::filesystem::path aside;
    std::string moveError;
    if (!moveAside(aside, moveError)) {
        Log::error("preferences: " + where + " is damaged (" + first.message +
                   ") and could not be moved aside (" + moveError + "); values last only for this session");
        return;
    }
    OpenResult fresh = openDb();
    if (!fresh.ok) {
        closeDb();
        Log::error("preferences: " + where + " was damaged (" + first.message + ") and moved to " +
                   aside.string() + ", but no fresh store could be created (" + fresh.message +
                   "); values last only for this session");
        return;
    }
    Log::error("preferences: " + where + " was damaged (" + first.message + "); moved it to " +
               aside.string() + " and started a fresh store");
}

SqlitePrefs::~SqlitePrefs() {
    if (mDb && mGroupDepth == 0 && mPendingCount > 0) {
        std::string error;
        if (!store(error))
            Log::error("preferences: could not save " + std::to_string(mPendingCount) + " values at exit (" +
                       error + ")");
    }
    closeDb();
}

SqlitePrefs::OpenResult SqlitePrefs::openDb() {
    auto failure = [this](int rc) {
        OpenResult r;
        r.damaged = isDamage(rc);
        r.message = sqlite3_errstr(rc);
        if (mDb) {
            std::string detail = sqlite3_errmsg(mDb);
            if (detail != r.message) r.message += ": " + detail;
        }
        return r;
    };

    std::error_code ec;
    if (mFile.has_parent_path()) std::filesystem::create_directories(mFile.parent_path(), ec);
    int rc = sqlite3_open_v2(mFile.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             vfsName(mOptions.vfs));
    if (rc != SQLITE_OK) return failure(rc);
    sqlite3_extended_result_codes(mDb, 1);
    sqlite3_busy_timeout(mDb, 1000);
    // A file that opens but only for reading (write-protected) is a device problem.
    if (sqlite3_db_readonly(mDb, "main") == 1) {
        OpenResult r;
        r.message = "the file is read-only";
        return r;
    }

    // Everything is read and checked before anything is written, so a damaged file is set
    // aside exactly as it was found. The first statement reads the header: a file that is not
    // a database fails here.
    {
        Statement check;
        rc = sqlite3_prepare_v2(mDb, "PRAGMA quick_check", -1, &check.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(check.stmt);
        if (rc != SQLITE_ROW) return failure(rc);
        const unsigned char* text = sqlite3_column_text(check.stmt, 0);
        std::string verdict = text ? reinterpret_cast<const char*>(text) : "";
        if (verdict != "ok") {
            OpenResult r;
            r.damaged = true;
            r.message = "integrity check: " + oneLine(verdict);
            return r;
        }
    }
    {
        OpenResult loaded = loadAll();
        if (!loaded.ok) return loaded;
    }

    {
        Statement mode;
        rc = sqlite3_prepare_v2(mDb, "PRAGMA journal_mode=WAL", -1, &mode.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(mode.stmt);
        if (rc != SQLITE_ROW) return failure(rc);
        const unsigned char* text = sqlite3_column_text(mode.stmt, 0);
        std::string journal = text ? reinterpret_cast<const char*>(text) : "";
        // Still durable with a rollback journal, only slower; not worth losing the store over.
        if (journal != "wal")
            Log::warning("preferences: " + mFile.string() + " keeps journal mode '" + journal + "'");
    }
    rc = sqlite3_exec(mDb, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    rc = sqlite3_exec(mDb,
                      "CREATE TABLE IF NOT EXISTS prefs("
                      "key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value) WITHOUT ROWID",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    struct {
        const char* sql;
        sqlite3_stmt** stmt;
    } const statements[] = {{"INSERT OR REPLACE INTO prefs(key, type, value) VALUES(?1, ?2, ?3)", &mUpsert},
                            {"DELETE FROM prefs WHERE key = ?1", &mDelete},
                            {"BEGIN IMMEDIATE", &mBegin},
                            {"COMMIT", &mCommit},
                            {"ROLLBACK", &mRollback}};
    for (const auto& s : statements) {
        rc = sqlite3_prepare_v3(mDb, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr);
        if (rc != SQLITE_OK) return failure(rc);
    }
    // A commit that finds the file locked fails at once and is tried again later, rather
    // than holding the frame.
    sqlite3_busy_timeout(mDb, 5);
    if (mOptions.checkpointPages > 0) {
        sqlite3_wal_hook(
            mDb,
            [](void* self, sqlite3*, const char*, int pages) {
                auto* prefs = static_cast<SqlitePrefs*>(self);
                if (pages >= prefs->mOptions.checkpointPages && prefs->mCheckpointer)
                    prefs->mCheckpointer->request();
                return SQLITE_OK;
            },
            this);
        mCheckpointer = std::make_unique<Checkpointer>(mFile.string(), mOptions.vfs);
    }
    OpenResult r;
    r.ok = true;
    return r;
}

SqlitePrefs::OpenResult SqlitePrefs::loadAll() {
    OpenResult r;
    {
        Statement exists;
        int rc = sqlite3_prepare_v2(mDb, "SELECT 1 FROM sqlite_master WHERE name = 'prefs'", -1, &exists.stmt,
                                    nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(exists.stmt);
        if (rc == SQLITE_DONE) {
            r.ok = true;
            return r;
        }
        if (rc != SQLITE_ROW) {
            r.damaged = isDamage(rc);
            r.message = std::string(sqlite3_errstr(rc)) + ": " + sqlite3_errmsg(mDb);
            return r;
        }
    }
    Statement select;
    int bad = 0;
    int rc = sqlite3_prepare_v2(mDb, "SELECT key, type, value FROM prefs", -1, &select.stmt, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(select.stmt);
        if (rc != SQLITE_ROW) break;
        sqlite3_stmt* s = select.stmt;
        const int keyStorage = sqlite3_column_type(s, 0);
        const unsigned char* keyText = sqlite3_column_text(s, 0);
        std::string key = keyText ? std::string(reinterpret_cast<const char*>(keyText),
                                                static_cast<size_t>(sqlite3_column_bytes(s, 0)))
                                  : std::string();
        const int typeStorage = sqlite3_column_type(s, 1);
        const sqlite3_int64 type = sqlite3_column_int64(s, 1);
        const int storage = sqlite3_column_type(s, 2);
        bool good = false;
        if (keyStorage != SQLITE_TEXT || typeStorage != SQLITE_INTEGER) {
            good = false;
        } else if (type == TYPE_INT && storage == SQLITE_INTEGER) {
            sqlite3_int64 v = sqlite3_column_int64(s, 2);
            if (v >= INT_MIN && v <= INT_MAX) {
                mCache[key] = static_cast<int>(v);
                good = true;
            }
        } else if (type == TYPE_FLOAT && storage == SQLITE_FLOAT) {
            const double v = sqlite3_column_double(s, 2);
            // Beyond a float's range the conversion is undefined; infinities are values we store.
            if (!std::isfinite(v) || std::fabs(v) <= double(FLT_MAX)) {
                mCache[key] = static_cast<float>(v);
                good = true;
            }
        } else if (type == TYPE_FLOAT && storage == SQLITE_NULL) {
            // SQLite keeps a NaN as NULL.
            mCache[key] = std::numeric_limits<float>::quiet_NaN();
            good = true;
        } else if (type == TYPE_STRING && storage == SQLITE_TEXT) {
            mCache[key] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                      static_cast<size_t>(sqlite3_column_bytes(s, 2)));
            good = true;
        }
        if (good) continue;
        // One odd row costs only its own key: it reads as absent until it is written again.
        if (++bad <= LOGGED_BAD_ROWS)
            Log::error("preferences: key '" + oneLine(key) + "' in " + mFile.string() +
                       " holds an unreadable " + storageName(storage) + " value for type " +
                       (typeStorage == SQLITE_INTEGER ? std::to_string(type) : storageName(typeStorage)) +
                       "; reading it as absent");
    }
    if (bad > LOGGED_BAD_ROWS)
        Log::error("preferences: " + std::to_string(bad - LOGGED_BAD_ROWS) + " more unreadable keys in " +
                   mFile.string() + " read as absent");
    if (rc != SQLITE_DONE) {
        r.damaged = isDamage(rc);
        r.message = std::string(sqlite3_errstr(rc)) + ": " + sqlite3_errmsg(mDb);
        mCache.clear();
        return r;
    }
    r.ok = true;
    return r;
}

bool SqlitePrefs::readOnlyCopy(std::string& message) {
    namespace fs = std::filesystem;
    auto attempt = [this](const std::string& name, int flags, bool check) {
        OpenResult loaded;
        int rc = sqlite3_open_v2(name.c_str(), &mDb, SQLITE_OPEN_READONLY | flags, vfsName(mOptions.vfs));
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(mDb, 1);
            sqlite3_busy_timeout(mDb, 1000);
            if (check) rc = sqlite3_exec(mDb, "PRAGMA quick_check", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                loaded = loadAll();
            else
                loaded.message = sqlite3_errstr(rc);
        } else {
            loaded.message = sqlite3_errstr(rc);
        }
        // The connection served only to read: the session keeps the values in memory.
        std::map<std::string, Value, std::less<>> values;
        values.swap(mCache);
        closeDb();
        if (loaded.ok) mCache.swap(values);
        return loaded;
    };
    auto immutable = [&](const std::string& file) {
        std::string uri = "file:";
        for (char c : file) {
            if (c == '%' || c == '?' || c == '#') {
                static const char hex[] = "0123456789ABCDEF";
                uri += '%';
                uri += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
                uri += hex[static_cast<unsigned char>(c) & 0xf];
            } else {
                uri += c;
            }
        }
        return attempt(uri + "?immutable=1", SQLITE_OPEN_URI, false);
    };
    OpenResult loaded = attempt(mFile.string(), 0, false);
    if (loaded.ok) return true;
    // Reading a journalled file wants its shared-memory index; where that cannot be made (a
    // full disk, a read-only folder) and the journal is empty or gone, the file alone holds
    // every value and can be read as it stands.
    std::error_code ec;
    const fs::path wal = mFile.string() + "-wal";
    if (!fs::exists(wal, ec) || fs::file_size(wal, ec) == 0) {
        loaded = immutable(mFile.string());
        if (!loaded.ok) message = loaded.message;
        return loaded.ok;
    }
    // The journal holds commits the file has not taken in yet, and SQLite replays them only
    // with that index. A private copy of the file and its journal, in a folder that can be
    // written, reads with both; the originals are never touched.
    std::string copyError;
    {
        std::string tmpl = (fs::temp_directory_path(ec) / "korrimo-prefs-XXXXXX").string();
        if (!ec && mkdtemp(tmpl.data()) != nullptr) {
            const fs::path dir = tmpl;
            const fs::path copy = dir / mFile.filename();
            fs::copy_file(mFile, copy, ec);
            if (!ec) fs::copy_file(wal, copy.string() + "-wal", ec);
            if (!ec) {
                // The check also refuses a copy taken while another process rewrote the pair.
                loaded = attempt(copy.string(), 0, true);
                if (!loaded.ok) copyError = loaded.message;
            } else {
                copyError = ec.message();
            }
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        } else {
            copyError = ec ? ec.message() : std::generic_category().message(errno);
        }
    }
    if (loaded.ok) return true;
    // Last resort: the values as of the last checkpoint, consistent but without the journal's
    // newest commits (still on disk, for a later session that can write).
    loaded = immutable(mFile.string());
    if (!loaded.ok) {
        message = loaded.message;
        return false;
    }
    Log::error("preferences: could not read the journal of " + mFile.string() + " (" + copyError +
               "); showing the values of its last checkpoint");
    return true;
}

void SqlitePrefs::closeDb() {
    mCheckpointer.reset();
    for (sqlite3_stmt** stmt : {&mUpsert, &mDelete, &mBegin, &mCommit, &mRollback}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    if (mDb) sqlite3_close_v2(mDb);
    mDb = nullptr;
    mCache.clear();
    mPending.clear();
    mPendingCount = 0;
}
bool SqlitePrefs::moveAside(std::filesystem::path& aside, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string base = mFile.string();
    // Earlier damaged copies stay; take the first free number.
    for (int n = 1;; ++n) {
        aside = base + ".corrupt-" + std::to_string(n);
        if (!fs::exists(aside, ec) && !fs::exists(aside.string() + "-wal", ec)) break;
    }
    fs::rename(mFile, aside, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The journal belongs to the damaged file; a fresh store must not replay it.
    fs::path wal = base + "-wal";
    if (fs::exists(wal, ec)) fs::rename(wal, aside.string() + "-wal", ec);
    fs::remove(base + "-shm", ec);
    return true;
}

template <class T> T SqlitePrefs::read(std::string_view key, T fallback) const {
    auto it = mCache.find(key);
    if (it == mCache.end()) return fallback;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return fallback;
}

bool SqlitePrefs::hasKey(std::string_view key) {
    return mCache.find(key) != mCache.end();
}
int SqlitePrefs::getInt(std::string_view key, int defaultValue) {
    return read<int>(key, defaultValue);
}
float SqlitePrefs::getFloat(std::string_view key, float defaultValue) {
    return read<float>(key, defaultValue);
}
std::string SqlitePrefs::getString(std::string_view key, std::string_view defaultValue) {
    return read<std::string>(key, std::string(defaultValue));
}

void SqlitePrefs::readString(std::string_view key, std::string& out, std::string_view defaultValue) {
    auto it = mCache.find(key);
    const std::string* v = it == mCache.end() ? nullptr : std::get_if<std::string>(&it->second);
    out.assign(v ? std::string_view(*v) : defaultValue);
}

void SqlitePrefs::setInt(std::string_view key, int value) {
    write(key, value);
}
void SqlitePrefs::setFloat(std::string_view key, float value) {
    write(key, value);
}
void SqlitePrefs::setString(std::string_view key, std::string_view value) {
    write(key, value);
}
void SqlitePrefs::deleteKey(std::string_view key) {
    write(key, std::nullopt);
}

namespace {
// Into the room a string already there has: the game writes the same keys on every move.
void assign(SqlitePrefs::Value& slot, int v) {
    slot = v;
}
void assign(SqlitePrefs::Value& slot, float v) {
    slot = v;
}
void assign(SqlitePrefs::Value& slot, std::string_view v) {
    if (auto* s = std::get_if<std::string>(&slot))
        s->assign(v);
    else
        slot.emplace<std::string>(v);
}
void assign(std::optional<SqlitePrefs::Value>& slot, std::nullopt_t) {
    slot.reset();
}
template <class V> void assign(std::optional<SqlitePrefs::Value>& slot, const V& v) {
    if (!slot) slot.emplace(int(0));
    assign(*slot, v);
}
} // namespace

template <class V> void SqlitePrefs::write(std::string_view key, const V& value) {
    if constexpr (std::is_same_v<V, std::nullopt_t>) {
        if (auto it = mCache.find(key); it != mCache.end()) mCache.erase(it);
    } else {
        auto it = mCache.find(key);
        if (it == mCache.end()) it = mCache.emplace(std::string(key), Value(int(0))).first;
        assign(it->second, value);
    }
    if (!mDb) return;
    auto it = mPending.find(key);
    if (it == mPending.end()) it = mPending.emplace(std::string(key), Pending{}).first;
    assign(it->second.value, value);
    if (!it->second.pending) {
        it->second.pending = true;
        ++mPendingCount;
    }
}

void SqlitePrefs::clearPending() {
    for (auto& entry : mPending)
        entry.second.pending = false;
    mPendingCount = 0;
}

void SqlitePrefs::beginGroup() {
    if (mGroupDepth == 0) commit();
    ++mGroupDepth;
}

void SqlitePrefs::endGroup() {
    if (mGroupDepth > 0) --mGroupDepth;
}

void SqlitePrefs::commit() {
    if (mGroupDepth > 0 || mPendingCount == 0 || !mDb) return;
    if (mFailing && mRetryWait-- > 0) return;
    std::string error;
    if (store(error)) {
        clearPending();
        mFailing = false;
        return;
    }
    mRetryWait = mOptions.retryAfter;
    if (mFailing) return;
    // Once per run of failures: a full disk would otherwise log every frame.
    mFailing = true;
    std::string keys;
    int listed = 0;
    for (const auto& entry : mPending) {
        if (!entry.second.pending) continue;
        if (listed++ == 4) {
            keys += ", ...";
            break;
        }
        keys += (keys.empty() ? "'" : ", '") + entry.first + "'";
    }
    Log::error("preferences: could not save " + keys + " to " + mFile.string() + " (" + error +
               "); the session keeps the values and tries again");
}

bool SqlitePrefs::store(std::string& error) {
    auto fail = [&] {
        error = sqlite3_errmsg(mDb);
        if (!sqlite3_get_autocommit(mDb)) run(mRollback);
        return false;
    };
    if (run(mBegin) != SQLITE_DONE) return fail();
    for (const auto& [key, entry] : mPending)
        if (entry.pending && !storeOne(key, entry.value)) return fail();
    if (run(mCommit) != SQLITE_DONE) return fail();
    ++mTransactions;
    return true;
}

bool SqlitePrefs::storeOne(const std::string& key, const std::optional<Value>& value) {
    sqlite3_stmt* stmt = value ? mUpsert : mDelete;
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (!value) {
        // nothing more to bind
    } else if (const int* i = std::get_if<int>(&*value)) {
        sqlite3_bind_int(stmt, 2, TYPE_INT);
        sqlite3_bind_int(stmt, 3, *i);
    } else if (const float* f = std::get_if<float>(&*value)) {
        sqlite3_bind_int(stmt, 2, TYPE_FLOAT);
        sqlite3_bind_double(stmt, 3, *f);
    } else {
        const std::string& s = std::get<std::string>(*value);
        sqlite3_bind_int(stmt, 2, TYPE_STRING);
        sqlite3_bind_text(stmt, 3, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    const int rc = run(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE;
}

long SqlitePrefs::checkpointsDone() const {
    return mCheckpointer ? mCheckpointer->done() : 0;
}

} // namespace km
