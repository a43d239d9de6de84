#include "engine/native/SqlitePrefs.h"

#include "platform/log.h"

#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <limits>
#include <system_error>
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

} // namespace

SqlitePrefs::SqlitePrefs(std::filesystem::path file) : mFile(std::move(file)) {
    OpenResult first = openDb();
    if (first.ok) return;
    closeDb();
    const std::string where = mFile.string();
    if (!first.damaged) {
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
    int rc = sqlite3_open_v2(mFile.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    sqlite3_extended_result_codes(mDb, 1);
    sqlite3_busy_timeout(mDb, 1000);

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
        Statement exists;
        rc = sqlite3_prepare_v2(mDb, "SELECT 1 FROM sqlite_master WHERE name = 'prefs'", -1, &exists.stmt,
                                nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(exists.stmt);
        if (rc == SQLITE_ROW) {
            OpenResult loaded = loadAll();
            if (!loaded.ok) return loaded;
        } else if (rc != SQLITE_DONE) {
            return failure(rc);
        }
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
    rc = sqlite3_prepare_v3(mDb, "INSERT OR REPLACE INTO prefs(key, type, value) VALUES(?1, ?2, ?3)", -1,
                            SQLITE_PREPARE_PERSISTENT, &mUpsert, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    rc = sqlite3_prepare_v3(mDb, "DELETE FROM prefs WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &mDelete,
                            nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    OpenResult r;
    r.ok = true;
    return r;
}

SqlitePrefs::OpenResult SqlitePrefs::loadAll() {
    OpenResult r;
    Statement select;
    int rc = sqlite3_prepare_v2(mDb, "SELECT key, type, value FROM prefs", -1, &select.stmt, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(select.stmt);
        if (rc != SQLITE_ROW) break;
        sqlite3_stmt* s = select.stmt;
        if (sqlite3_column_type(s, 0) != SQLITE_TEXT || sqlite3_column_type(s, 1) != SQLITE_INTEGER) {
            r.damaged = true;
            r.message = "a row without a key or type";
            return r;
        }
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        sqlite3_int64 type = sqlite3_column_int64(s, 1);
        int storage = sqlite3_column_type(s, 2);
        bool good = false;
        if (type == TYPE_INT && storage == SQLITE_INTEGER) {
            sqlite3_int64 v = sqlite3_column_int64(s, 2);
            if (v >= INT_MIN && v <= INT_MAX) {
                mCache[key] = static_cast<int>(v);
                good = true;
            }
        } else if (type == TYPE_FLOAT && storage == SQLITE_FLOAT) {
            mCache[key] = static_cast<float>(sqlite3_column_double(s, 2));
            good = true;
        } else if (type == TYPE_FLOAT && storage == SQLITE_NULL) {
            // SQLite keeps a NaN as NULL.
            mCache[key] = std::numeric_limits<float>::quiet_NaN();
            good = true;
        } else if (type == TYPE_STRING && storage == SQLITE_TEXT) {
            mCache[key] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                      static_cast<size_t>(sqlite3_column_bytes(s, 2)));
            good = true;
        }
        if (!good) {
            r.damaged = true;
            r.message = "unreadable value for key '" + key + "'";
            return r;
        }
    }
    if (rc != SQLITE_DONE) {
        r.damaged = isDamage(rc);
        r.message = std::string(sqlite3_errstr(rc)) + ": " + sqlite3_errmsg(mDb);
        return r;
    }
    r.ok = true;
    return r;
}

void SqlitePrefs::closeDb() {
    sqlite3_finalize(mUpsert);
    sqlite3_finalize(mDelete);
    mUpsert = mDelete = nullptr;
    if (mDb) sqlite3_close_v2(mDb);
    mDb = nullptr;
    mCache.clear();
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

void SqlitePrefs::setInt(std::string_view key, int value) {
    write(key, Value(value));
}
void SqlitePrefs::setFloat(std::string_view key, float value) {
    write(key, Value(value));
}
void SqlitePrefs::setString(std::string_view key, std::string_view value) {
    write(key, Value(std::string(value)));
}

void SqlitePrefs::write(std::string_view key, const Value& value) {
    if (auto it = mCache.find(key); it != mCache.end())
        it->second = value;
    else
        mCache.emplace(std::string(key), value);
    if (!mDb) return;

    sqlite3_bind_text(mUpsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (const int* i = std::get_if<int>(&value)) {
        sqlite3_bind_int(mUpsert, 2, TYPE_INT);
        sqlite3_bind_int(mUpsert, 3, *i);
    } else if (const float* f = std::get_if<float>(&value)) {
        sqlite3_bind_int(mUpsert, 2, TYPE_FLOAT);
        sqlite3_bind_double(mUpsert, 3, *f);
    } else {
        const std::string& s = std::get<std::string>(value);
        sqlite3_bind_int(mUpsert, 2, TYPE_STRING);
        sqlite3_bind_text(mUpsert, 3, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    int rc = sqlite3_step(mUpsert);
    // The value stays in the cache so the session plays on; only its persistence is lost.
    if (rc != SQLITE_DONE)
        Log::error("preferences: could not save '" + std::string(key) + "': " + sqlite3_errmsg(mDb));
    sqlite3_reset(mUpsert);
    sqlite3_clear_bindings(mUpsert);
}

void SqlitePrefs::deleteKey(std::string_view key) {
    if (auto it = mCache.find(key); it != mCache.end()) mCache.erase(it);
    if (!mDb) return;
    sqlite3_bind_text(mDelete, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    int rc = sqlite3_step(mDelete);
    if (rc != SQLITE_DONE)
        Log::error("preferences: could not delete '" + std::string(key) + "': " + sqlite3_errmsg(mDb));
    sqlite3_reset(mDelete);
    sqlite3_clear_bindings(mDelete);
}

} // namespace km
