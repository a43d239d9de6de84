#pragma once
// The few SQLite calls the leaderboard's stores make, with faults as StorageError. The players'
// store keeps its own cached statements; these are prepared per use.
#include "Storage.h"

#include <cstdint>
#include <sqlite3.h>
#include <string>

namespace km::server::sqlite {

[[noreturn]] inline void fail(sqlite3* db, const std::string& what) {
    throw StorageError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

inline void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw StorageError("sqlite: " + msg);
    }
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : mDb(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &mStmt, nullptr) != SQLITE_OK) fail(db, "sqlite prepare");
    }
    ~Statement() { sqlite3_finalize(mStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(mStmt, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(mStmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    bool step() {
        int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(mDb, "sqlite step");
    }
    // Steps once and makes the statement ready to be bound and stepped again.
    void run() {
        step();
        sqlite3_reset(mStmt);
    }
    int64_t integer(int col) const { return sqlite3_column_int64(mStmt, col); }
    std::string text(int col) const {
        const unsigned char* t = sqlite3_column_text(mStmt, col);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(mStmt, col)))
                 : std::string();
    }

private:
    sqlite3* mDb;
    sqlite3_stmt* mStmt = nullptr;
};

} // namespace km::server::sqlite
