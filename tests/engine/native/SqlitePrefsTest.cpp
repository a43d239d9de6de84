#include "engine/native/SqlitePrefs.h"

#include "platform/log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace km {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs SQL on the file behind the store's back, to build damaged or odd stores.
void rawExec(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

class SqlitePrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/km-prefs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mFile = mDir / "data" / "prefs.db";
        Log::setSink(&mLog);
    }
    void TearDown() override {
        Log::setSink(nullptr);
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }
    std::unique_ptr<SqlitePrefs> open() { return std::make_unique<SqlitePrefs>(mFile); }

    fs::path mDir;
    fs::path mFile;
    RecordingLogSink mLog;
};

TEST_F(SqlitePrefsTest, KeysAreTypedLikeTheMemoryStore) {
    auto prefs = open();
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    EXPECT_EQ(prefs->getInt("key_coin", 2048), 2048);

    prefs->setInt("key_coin", 7);
    prefs->setFloat("SoundVolume", 0.25f);
    prefs->setString("key_money", "12.35");
    EXPECT_TRUE(prefs->hasKey("key_coin"));
    EXPECT_EQ(prefs->getInt("key_coin"), 7);
    EXPECT_EQ(prefs->getFloat("SoundVolume"), 0.25f);
    EXPECT_EQ(prefs->getString("key_money"), "12.35");

    // Another type gives the caller's default, never a conversion.
    EXPECT_EQ(prefs->getFloat("key_coin", -1.0f), -1.0f);
    EXPECT_EQ(prefs->getString("key_coin", "none"), "none");
    EXPECT_EQ(prefs->getInt("key_money", -1), -1);
    EXPECT_EQ(prefs->getInt("SoundVolume", -1), -1);

    // A set replaces the type as well.
    prefs->setString("key_coin", "x");
    EXPECT_EQ(prefs->getInt("key_coin", -1), -1);
    EXPECT_EQ(prefs->getString("key_coin"), "x");

    prefs->setString("empty", "");
    EXPECT_TRUE(prefs->hasKey("empty"));
    EXPECT_EQ(prefs->getString("empty", "default"), "");

    prefs->deleteKey("key_coin");
    prefs->deleteKey("never_set");
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    EXPECT_EQ(prefs->getString("key_coin", "gone"), "gone");
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(SqlitePrefsTest, ValuesSurviveReopening) {
    const std::string binary("a\0b元", 6);
    {
        auto prefs = open();
        prefs->setInt("min", INT_MIN);
        prefs->setInt("max", INT_MAX);
        prefs->setFloat("tenth", 0.1f);
        prefs->setFloat("nan", std::numeric_limits<float>::quiet_NaN());
        prefs->setFloat("inf", -std::numeric_limits<float>::infinity());
        prefs->setString("text", binary);
        prefs->setInt("overwritten", 1);
        prefs->setInt("overwritten", 2);
        prefs->setInt("deleted", 3);
        prefs->deleteKey("deleted");
        prefs->setString("retyped", "was text");
        prefs->setInt("retyped", 9);
    }
    auto prefs = open();
    EXPECT_TRUE(prefs->isPersistent());
    EXPECT_EQ(prefs->getInt("min"), INT_MIN);
    EXPECT_EQ(prefs->getInt("max"), INT_MAX);
    EXPECT_EQ(prefs->getFloat("tenth"), 0.1f);
    EXPECT_TRUE(std::isnan(prefs->getFloat("nan")));
    EXPECT_EQ(prefs->getFloat("inf"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(prefs->getString("text"), binary);
    EXPECT_EQ(prefs->getInt("overwritten"), 2);
    EXPECT_FALSE(prefs->hasKey("deleted"));
    EXPECT_EQ(prefs->getInt("retyped"), 9);
    EXPECT_EQ(prefs->getString("retyped", "-"), "-");
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(SqlitePrefsTest, FileUsesTheWriteAheadLog) {
    open()->setInt("k", 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(mFile.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(SqlitePrefsTest, ASetSurvivesTheProcessBeingKilled) {
    {
        auto prefs = open();
        prefs->setInt("key_coin", 1);
    }
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No destructor, no close, no exit handlers: only what each set committed remains.
        SqlitePrefs* prefs = new SqlitePrefs(mFile);
        prefs->setInt("key_coin", 4096);
        prefs->setString("key_money", "12.35");
        prefs->deleteKey("absent");
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The values are in the journal, not checkpointed by a clean close.
    EXPECT_TRUE(fs::exists(mFile.string() + "-wal"));

    auto prefs = open();
    EXPECT_EQ(prefs->getInt("key_coin"), 4096);
    EXPECT_EQ(prefs->getString("key_money"), "12.35");
    EXPECT_TRUE(mLog.lines.empty());
}

// Each case leaves a file at the store's path that must not be read as a store.
struct Damage {
    const char* name;
    void (*make)(const fs::path& file);
};

void garbage(const fs::path& file) {
    writeBytes(file, std::string(3000, '\x5a') + "not a database");
}

void truncatedHeader(const fs::path& file) {
    { SqlitePrefs(file).setInt("k", 1); }
    std::string bytes = readBytes(file);
    writeBytes(file, bytes.substr(0, 60));
}

void wrongShape(const fs::path& file) {
    rawExec(file, "CREATE TABLE prefs(name TEXT, data BLOB)");
}

void unknownType(const fs::path& file) {
    { SqlitePrefs(file).setInt("good", 1); }
    rawExec(file, "INSERT INTO prefs(key, type, value) VALUES('bad', 7, 1)");
}

void typeDisagreesWithValue(const fs::path& file) {
    { SqlitePrefs(file).setInt("good", 1); }
    rawExec(file, "INSERT INTO prefs(key, type, value) VALUES('key_coin', 0, 'lots')");
}

void intOutOfRange(const fs::path& file) {
    { SqlitePrefs(file).setInt("good", 1); }
    rawExec(file, "INSERT INTO prefs(key, type, value) VALUES('key_coin', 0, 4294967296)");
}

void scribbledPages(const fs::path& file) {
    {
        SqlitePrefs prefs(file);
        for (int i = 0; i < 400; ++i)
            prefs.setString("key_" + std::to_string(i), std::string(200, 'v'));
    }
    std::string bytes = readBytes(file);
    ASSERT_GT(bytes.size(), 16384u);
    // Past the header and the schema page, into the table's b-tree pages.
    for (size_t i = 8192; i < bytes.size() - 4096; i += 4096)
        for (size_t j = 0; j < 64; ++j)
            bytes[i + j] = static_cast<char>(0xa5 ^ j);
    writeBytes(file, bytes);
}

class SqlitePrefsDamageTest : public SqlitePrefsTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(SqlitePrefsDamageTest, DamagedFileIsSetAsideAndAFreshStoreStarts) {
    fs::create_directories(mFile.parent_path());
    GetParam().make(mFile);
    ASSERT_FALSE(HasFatalFailure());
    const std::string damaged = readBytes(mFile);
    mLog.lines.clear();

    auto prefs = open();
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_NE(mLog.lines[0].text.find(mFile.string()), std::string::npos) << mLog.lines[0].text;
    EXPECT_NE(mLog.lines[0].text.find("corrupt-1"), std::string::npos) << mLog.lines[0].text;
    EXPECT_EQ(mLog.lines[0].text.find('\n'), std::string::npos) << mLog.lines[0].text;

    // Nothing of the damaged file leaks into the working store.
    EXPECT_TRUE(prefs->isPersistent());
    EXPECT_FALSE(prefs->hasKey("good"));
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    EXPECT_FALSE(prefs->hasKey("k"));
    EXPECT_FALSE(prefs->hasKey("key_1"));

    const fs::path aside = mFile.string() + ".corrupt-1";
    ASSERT_TRUE(fs::exists(aside));
    // Compared whole but not printed: the bytes are binary and long.
    const std::string kept = readBytes(aside);
    EXPECT_TRUE(kept == damaged) << "aside copy differs: " << kept.size() << " bytes vs " << damaged.size();

    prefs->setInt("after", 5);
    prefs.reset();
    mLog.lines.clear();
    prefs = open();
    EXPECT_EQ(prefs->getInt("after"), 5);
    EXPECT_TRUE(mLog.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SqlitePrefs, SqlitePrefsDamageTest,
    ::testing::Values(Damage{"Garbage", garbage}, Damage{"TruncatedHeader", truncatedHeader},
                      Damage{"WrongShape", wrongShape}, Damage{"UnknownType", unknownType},
                      Damage{"TypeDisagreesWithValue", typeDisagreesWithValue},
                      Damage{"IntOutOfRange", intOutOfRange}, Damage{"ScribbledPages", scribbledPages}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlitePrefsTest, EachDamagedFileKeepsItsOwnAsideCopy) {
    fs::create_directories(mFile.parent_path());
    writeBytes(mFile, "first damaged file, long enough to be read as a header.............................");
    open();
    writeBytes(mFile, "second damaged file, long enough to be read as a header............................");
    open();
    EXPECT_EQ(mLog.lines.size(), 2u);
    EXPECT_EQ(readBytes(mFile.string() + ".corrupt-1").substr(0, 5), "first");
    EXPECT_EQ(readBytes(mFile.string() + ".corrupt-2").substr(0, 6), "second");
}

TEST_F(SqlitePrefsTest, UnopenablePathIsLeftAloneAndTheSessionRunsInMemory) {
    // A folder where the file should be: nothing about it says the player's data is bad.
    fs::create_directories(mFile);
    auto prefs = open();
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_FALSE(prefs->isPersistent());
    EXPECT_TRUE(fs::is_directory(mFile));
    EXPECT_FALSE(fs::exists(mFile.string() + ".corrupt-1"));

    prefs->setInt("key_coin", 3);
    EXPECT_EQ(prefs->getInt("key_coin"), 3);
    prefs->deleteKey("key_coin");
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    EXPECT_EQ(mLog.lines.size(), 1u);
}

TEST_F(SqlitePrefsTest, FailedWriteIsLoggedAndTheSessionKeepsTheValue) {
    auto prefs = open();
    prefs->setInt("key_coin", 1);
    // Another connection holding the write lock: the set cannot commit.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(mFile.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    prefs->setInt("key_coin", 2);
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_NE(mLog.lines[0].text.find("key_coin"), std::string::npos);
    EXPECT_EQ(prefs->getInt("key_coin"), 2);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    prefs->setInt("key_coin", 3);
    prefs.reset();
    EXPECT_EQ(open()->getInt("key_coin"), 3);
    EXPECT_EQ(mLog.lines.size(), 1u);
}

} // namespace
} // namespace km
