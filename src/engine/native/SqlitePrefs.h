#pragma once
// Native preferences store: one SQLite file in the player's data folder, WAL journal with
// synchronous=NORMAL. Each set is committed before it returns, so it survives the process
// dying at any point; a power cut may roll back the sets since the last checkpoint, but
// leaves a consistent file. Getters read a cache filled at open and never touch SQLite.
//
// A file that is not a sound store (not SQLite, failing the quick check, rows of the wrong
// shape) is moved aside as <file>.corrupt-<n> with one error line, and a fresh store starts.
// A file that cannot be opened for other reasons (locked, no permission) is left alone and
// the store runs in memory for this session. Main thread only.
#include "platform/prefs.h"

#include <filesystem>
#include <map>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace km {

class SqlitePrefs : public PreferencesStore {
public:
    explicit SqlitePrefs(std::filesystem::path file);
    ~SqlitePrefs() override;
    SqlitePrefs(const SqlitePrefs&) = delete;
    SqlitePrefs& operator=(const SqlitePrefs&) = delete;

    bool hasKey(std::string_view key) override;
    int getInt(std::string_view key, int defaultValue = 0) override;
    float getFloat(std::string_view key, float defaultValue = 0.0f) override;
    std::string getString(std::string_view key, std::string_view defaultValue = {}) override;
    void setInt(std::string_view key, int value) override;
    void setFloat(std::string_view key, float value) override;
    void setString(std::string_view key, std::string_view value) override;
    void deleteKey(std::string_view key) override;

    // False when no file could be opened; the values then last only for this session.
    bool isPersistent() const { return mDb != nullptr; }
    const std::filesystem::path& file() const { return mFile; }

private:
    using Value = std::variant<int, float, std::string>;
    struct OpenResult {
        bool ok = false;
        bool damaged = false; // the file's contents are at fault, not the device
        std::string message;
    };

    OpenResult openDb();
    OpenResult loadAll();
    void closeDb();
    bool moveAside(std::filesystem::path& aside, std::string& error);
    void write(std::string_view key, const Value& value);
    template <class T> T read(std::string_view key, T fallback) const;

    std::filesystem::path mFile;
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mUpsert = nullptr;
    sqlite3_stmt* mDelete = nullptr;
    std::map<std::string, Value, std::less<>> mCache;
};

} // namespace km
