/*
 * Tests the prefs store by writing through it, ending it by destruction or by a kill, and then
 * reading the file with a new store or a raw connection. Sets change memory at once and wait there
 * for commit, for a group to begin or for the destructor, while writes inside an open group are
 * held until it ends. The fixture records the log, so tests also check that trouble is reported
 * and how often. Later parts damage the file, kill the writing process, refuse writes through the
 * faulty VFS and take away the folder's write permission.
 */
#include "engine/native/SqlitePrefs.h"

#include "FaultyVfs.h"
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
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so callers that need the file check for it separately.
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
    // A failed ASSERT in here leaves only this helper; a test that cannot go on without the change
    // has to ask HasFatalFailure afterwards.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// What another connection sees under a key: the stored value as text, or none.
std::optional<std::string> rawValue(const fs::path& file, const std::string& key) {
    sqlite3* db = nullptr;
    std::optional<std::string> result;
    // Read-only and without the create flag, so looking at a store that is not there gives none
    // and does not make one.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                // Integers come back as text too, so a stored 7 reads "7". A row holding SQL NULL
                // gives an empty string, which keeps it apart from a missing row.
                result = text ? reinterpret_cast<const char*>(text) : "";
            }
        }
        // The statement has to go before the connection, because sqlite3_close refuses while one
        // is still open.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

class SqlitePrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/km-prefs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        // The "data" folder is not made here, so a plain open also checks that the store creates
        // it.
        mFile = mDir / "data" / "prefs.db";
        // Set before any store opens, so that messages from opening are recorded as well.
        Log::setSink(&mLog);
    }
    void TearDown() override {
        // Detached before the fixture and its mLog go, so the log is not left with a pointer to a
        // dead sink.
        Log::setSink(nullptr);
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }
    // Each call is a new store on the same file, with nothing carried over in memory from the one
    // before.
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
    // An empty string is a value: the key exists and the caller's default is not used.
    EXPECT_TRUE(prefs->hasKey("empty"));
    EXPECT_EQ(prefs->getString("empty", "default"), "");

    prefs->deleteKey("key_coin");
    // Deleting a key that was never set is no error, as the empty log at the end confirms.
    prefs->deleteKey("never_set");
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    EXPECT_EQ(prefs->getString("key_coin", "gone"), "gone");
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(SqlitePrefsTest, ValuesSurviveReopening) {
    // The length is given because the text holds a zero byte: a, zero, b and three UTF-8 bytes
    // make 6. Without it the string would end after the a.
    const std::string binary("a\0b元", 6);
    {
        auto prefs = open();
        prefs->setInt("min", INT_MIN);
        prefs->setInt("max", INT_MAX);
        prefs->setFloat("tenth", 0.1f);
        // SQLite turns a bound NaN into NULL, so this value needs care from the store to come back
        // as a NaN.
        prefs->setFloat("nan", std::numeric_limits<float>::quiet_NaN());
        prefs->setFloat("inf", -std::numeric_limits<float>::infinity());
        prefs->setString("text", binary);
        prefs->setInt("overwritten", 1);
        prefs->setInt("overwritten", 2);
        prefs->setInt("deleted", 3);
        prefs->deleteKey("deleted");
        prefs->setString("retyped", "was text");
        // Nothing is committed by hand in this block: the destructor stores what is pending when
        // the block ends.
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
    // The temporary store is destroyed at the end of the statement, which stores the value and
    // closes the file.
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

TEST_F(SqlitePrefsTest, ACommittedSetSurvivesTheProcessBeingKilled) {
    {
        auto prefs = open();
        prefs->setInt("key_coin", 1);
    }
    // Flushed before the fork, or text buffered so far could be printed by both processes.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No destructor, no close, no exit handlers: only what each set committed remains.
        SqlitePrefs* prefs = new SqlitePrefs(mFile);
        prefs->setInt("key_coin", 4096);
        prefs->setString("key_money", "12.35");
        prefs->deleteKey("absent");
        prefs->commit();
        // Never committed: gone with the process.
        prefs->setInt("key_coin", 1);
        prefs->setInt("key_hand", 5);
        raise(SIGKILL);
        // Reached only if the signal did not end the process; the parent then sees an exit and
        // fails the test.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The values are in the journal, not checkpointed by a clean close.
    EXPECT_TRUE(fs::exists(mFile.string() + "-wal"));

    // Opening replays the journal: the committed 4096 replaces the first session's 1, and the
    // later uncommitted 1 leaves no trace.
    auto prefs = open();
    EXPECT_EQ(prefs->getInt("key_coin"), 4096);
    EXPECT_EQ(prefs->getString("key_money"), "12.35");
    EXPECT_FALSE(prefs->hasKey("key_hand"));
    EXPECT_TRUE(mLog.lines.empty());
}

// Each case leaves a file at the store's path that must not be read as a store.
struct Damage {
    // Also the suffix of the generated test's name, so it may hold only letters and digits.
    const char* name;
    void (*make)(const fs::path& file);
};

// Long enough for a header and some pages, but it does not start with SQLite's signature.
void garbage(const fs::path& file) {
    writeBytes(file, std::string(3000, '\x5a') + "not a database");
}

void truncatedHeader(const fs::path& file) {
    { SqlitePrefs(file).setInt("k", 1); }
    // The store above is already closed, so the file is complete. Cutting it at 60 bytes leaves
    // the signature but not the whole 100-byte header.
    std::string bytes = readBytes(file);
    writeBytes(file, bytes.substr(0, 60));
}

// A sound SQLite database whose prefs table lacks the key, type and value columns, so only looking
// at the table's shape reveals it.
void wrongShape(const fs::path& file) {
    rawExec(file, "CREATE TABLE prefs(name TEXT, data BLOB)");
}

void scribbledPages(const fs::path& file) {
    {
        // 400 values of 200 characters are 80000 bytes, enough to spread the table over many
        // pages.
        SqlitePrefs prefs(file);
        for (int i = 0; i < 400; ++i)
            prefs.setString("key_" + std::to_string(i), std::string(200, 'v'));
    }
    std::string bytes = readBytes(file);
    // Keeps the subtraction in the loop below from wrapping around and makes sure at least the
    // page at 8192 is overwritten.
    ASSERT_GT(bytes.size(), 16384u);
    // Past the header and the schema page, into the table's b-tree pages.
    for (size_t i = 8192; i < bytes.size() - 4096; i += 4096)
        for (size_t j = 0; j < 64; ++j)
            bytes[i + j] = static_cast<char>(0xa5 ^ j);
    // The file's header is untouched, so it still looks like a database until the damaged pages
    // are read or checked.
    writeBytes(file, bytes);
}

class SqlitePrefsDamageTest : public SqlitePrefsTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(SqlitePrefsDamageTest, DamagedFileIsSetAsideAndAFreshStoreStarts) {
    // The functions that make the damage write straight to the path and do not create folders; the
    // store would have, but it has not been opened yet.
    fs::create_directories(mFile.parent_path());
    GetParam().make(mFile);
    ASSERT_FALSE(HasFatalFailure());
    // Taken before the store touches the file, to compare with the copy it sets aside.
    const std::string damaged = readBytes(mFile);
    // Some cases use a store to build the file, so anything logged until now is not part of the
    // test.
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
    // The truncated file held "k" and the scribbled one "key_1", so finding either would mean old
    // data had been salvaged.
    EXPECT_FALSE(prefs->hasKey("k"));
    EXPECT_FALSE(prefs->hasKey("key_1"));

    const fs::path aside = mFile.string() + ".corrupt-1";
    ASSERT_TRUE(fs::exists(aside));
    // Compared whole but not printed: the bytes are binary and long.
    const std::string kept = readBytes(aside);
    EXPECT_TRUE(kept == damaged) << "aside copy differs: " << kept.size() << " bytes vs " << damaged.size();

    prefs->setInt("after", 5);
    // Destroyed explicitly first: assigning alone would open the second store while the first
    // still had its pending write and its connection.
    prefs.reset();
    mLog.lines.clear();
    prefs = open();
    EXPECT_EQ(prefs->getInt("after"), 5);
    // The fresh store is sound, so a second start has nothing to report.
    EXPECT_TRUE(mLog.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(SqlitePrefs, SqlitePrefsDamageTest,
                         ::testing::Values(Damage{"Garbage", garbage},
                                           Damage{"TruncatedHeader", truncatedHeader},
                                           Damage{"WrongShape", wrongShape},
                                           Damage{"ScribbledPages", scribbledPages}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlitePrefsTest, EachDamagedFileKeepsItsOwnAsideCopy) {
    fs::create_directories(mFile.parent_path());
    writeBytes(mFile, "first damaged file, long enough to be read as a header.............................");
    // The temporary store sets the damaged file aside, starts a fresh one and closes it, which
    // leaves the path free to be damaged again.
    open();
    writeBytes(mFile, "second damaged file, long enough to be read as a header............................");
    open();
    EXPECT_EQ(mLog.lines.size(), 2u);
    // The first copy must still be the first file; using the same number twice would have
    // overwritten it.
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
    // Setting aside is for files that were read and found bad, not for paths that could not be
    // opened.
    EXPECT_FALSE(fs::exists(mFile.string() + ".corrupt-1"));

    prefs->setInt("key_coin", 3);
    EXPECT_EQ(prefs->getInt("key_coin"), 3);
    prefs->deleteKey("key_coin");
    EXPECT_FALSE(prefs->hasKey("key_coin"));
    // The one message from opening is enough: writes in a session held in memory add none.
    EXPECT_EQ(mLog.lines.size(), 1u);
}

TEST_F(SqlitePrefsTest, FailedWriteIsLoggedAndTheSessionKeepsTheValue) {
    auto prefs = open();
    prefs->setInt("key_coin", 1);
    // Another connection holding the write lock: the set cannot commit.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(mFile.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the rollback below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    prefs->setInt("key_coin", 2);
    prefs->commit();
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_NE(mLog.lines[0].text.find("key_coin"), std::string::npos);
    // The failed commit does not undo the set in memory, so the session goes on with the player's
    // latest value.
    EXPECT_EQ(prefs->getInt("key_coin"), 2);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The lock is gone by now, so the store's destruction can write 3. The message count stays at
    // one because success is not logged.
    prefs->setInt("key_coin", 3);
    prefs.reset();
    EXPECT_EQ(open()->getInt("key_coin"), 3);
    EXPECT_EQ(mLog.lines.size(), 1u);
}

TEST_F(SqlitePrefsTest, WritesWaitForTheCommitAndGroupsForTheirEnd) {
    auto prefs = open();
    prefs->setInt("key_coin", 1);
    prefs->setString("key_money", "0.3");
    // Reads see a write at once; the file only after the commit.
    EXPECT_EQ(prefs->getInt("key_coin"), 1);
    // No row at all, as opposed to a row with an older value.
    EXPECT_FALSE(rawValue(mFile, "key_coin"));
    prefs->commit();
    // rawValue gives text, so the integer 1 compares as "1".
    EXPECT_EQ(rawValue(mFile, "key_coin"), "1");
    EXPECT_EQ(rawValue(mFile, "key_money"), "0.3");
    EXPECT_EQ(prefs->pendingCount(), 0u);

    // Opening a group stores what came before it.
    prefs->setInt("key_coin", 2);
    prefs->beginGroup();
    // The 2 was never committed by hand; beginGroup stored it, so that the group holds only its
    // own writes.
    EXPECT_EQ(rawValue(mFile, "key_coin"), "2");
    prefs->setInt("key_current_score", 8);
    prefs->beginGroup();
    prefs->deleteKey("key_money");
    // Ends the inner group only. Groups nest by count, and what both wrote is held until the outer
    // one ends.
    prefs->endGroup();
    prefs->commit(); // the outer group is still open
    EXPECT_FALSE(rawValue(mFile, "key_current_score"));
    EXPECT_EQ(rawValue(mFile, "key_money"), "0.3");
    EXPECT_EQ(prefs->getInt("key_current_score"), 8);
    EXPECT_FALSE(prefs->hasKey("key_money"));
    prefs->endGroup();
    // Ending the outer group lets its writes be stored but does not store them itself; the next
    // commit does.
    EXPECT_FALSE(rawValue(mFile, "key_current_score"));
    prefs->commit();
    EXPECT_EQ(rawValue(mFile, "key_current_score"), "8");
    EXPECT_FALSE(rawValue(mFile, "key_money"));

    // A store closed with a group open keeps what was stored before the group.
    prefs->setInt("key_hand", 3);
    prefs->beginGroup();
    prefs->setInt("key_coin", 99);
    prefs->setString("MapData", "[]");
    // Destruction with the group open drops 99 and "[]" but keeps the 3 that beginGroup had
    // stored, so a reader never meets half a group.
    prefs.reset();
    prefs = open();
    EXPECT_EQ(prefs->getInt("key_hand"), 3);
    // From the last commit before the group, not the 99 written inside it.
    EXPECT_EQ(prefs->getInt("key_coin"), 2);
    EXPECT_FALSE(prefs->hasKey("MapData"));
    EXPECT_TRUE(mLog.lines.empty());
}

// Written keys keep their entries after a commit so the next write reuses them: only what
// was written since the last commit is stored again, and each key's latest value is stored.
TEST_F(SqlitePrefsTest, KeysWrittenAgainAfterACommitStoreTheirLatestValueOnly) {
    auto prefs = open();
    const std::string longText(200, 'x');
    prefs->setString("MapData", longText);
    prefs->setInt("key_coin", 1);
    prefs->setString("gone", "soon");
    prefs->commit();
    EXPECT_EQ(prefs->pendingCount(), 0u);

    // Changed behind the store's back: a key not written again must not be stored again.
    rawExec(mFile, "UPDATE prefs SET value = 5 WHERE key = 'key_coin'");
    prefs->setString("MapData", "[]"); // shorter than before, into the same entry
    prefs->deleteKey("gone");
    prefs->setString("new", "n");
    // MapData, gone and new. key_coin still has an entry from the first commit but has not been
    // written since, so it does not count.
    EXPECT_EQ(prefs->pendingCount(), 3u);
    prefs->commit();
    EXPECT_EQ(rawValue(mFile, "MapData"), "[]");
    // Had the commit stored every entry again, the 1 held in memory would have replaced the 5.
    EXPECT_EQ(rawValue(mFile, "key_coin"), "5");
    EXPECT_FALSE(rawValue(mFile, "gone"));
    EXPECT_EQ(rawValue(mFile, "new"), "n");

    // A deleted key set again, and a string grown again, after their commits.
    prefs->setString("gone", "back");
    prefs->setString("MapData", longText + "y");
    prefs->setInt("MapData", 3); // the latest write wins, type and all
    prefs->commit();
    EXPECT_EQ(rawValue(mFile, "gone"), "back");
    EXPECT_EQ(rawValue(mFile, "MapData"), "3");
    // Starts with other text to show that readString replaces what the string held and does not
    // append.
    std::string read = "old";
    prefs->readString("gone", read);
    EXPECT_EQ(read, "back");
    // The key holds an integer now, so the default is put into the string in place of the "back"
    // it still had.
    prefs->readString("MapData", read, "not text");
    EXPECT_EQ(read, "not text");
    prefs.reset();
    prefs = open();
    EXPECT_EQ(prefs->getInt("MapData"), 3);
    EXPECT_EQ(prefs->getString("gone"), "back");
    EXPECT_TRUE(mLog.lines.empty());
}

// A row the store cannot read, written behind its back next to good ones.
struct OddRow {
    // Used as the test's name, like the one in Damage.
    const char* name;
    const char* sql;
};

class SqlitePrefsOddRowTest : public SqlitePrefsTest, public ::testing::WithParamInterface<OddRow> {};

TEST_P(SqlitePrefsOddRowTest, OnlyThatKeyReadsAsItsDefault) {
    {
        auto prefs = open();
        prefs->setInt("key_coin", 4096);
        prefs->setString("key_money", "12.35");
        prefs->setString("MapData", "[{\"Num\":4,\"Row\":6,\"Column\":2,\"HaveCoin\":false}]");
        prefs->setInt("key_login_num", 6);
    }
    // Runs with the store closed, so the row is met at the next opening, when the stored values
    // are loaded.
    rawExec(mFile, GetParam().sql);
    ASSERT_FALSE(HasFatalFailure());

    auto prefs = open();
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    // The message names the key, so whoever reads the log knows which value was lost.
    EXPECT_NE(mLog.lines[0].text.find("'odd'"), std::string::npos) << mLog.lines[0].text;
    EXPECT_TRUE(prefs->isPersistent());
    // One bad row is no reason to give up the file: the good rows beside it stay in use.
    EXPECT_FALSE(fs::exists(mFile.string() + ".corrupt-1"));
    EXPECT_FALSE(prefs->hasKey("odd"));
    EXPECT_EQ(prefs->getInt("odd", 7), 7);
    EXPECT_EQ(prefs->getFloat("odd", 0.5f), 0.5f);
    EXPECT_EQ(prefs->getString("odd", "d"), "d");
    EXPECT_EQ(prefs->getInt("key_coin"), 4096);
    EXPECT_EQ(prefs->getString("key_money"), "12.35");
    EXPECT_EQ(prefs->getString("MapData").substr(0, 8), "[{\"Num\":");
    EXPECT_EQ(prefs->getInt("key_login_num"), 6);

    // Written again, the key is sound.
    prefs->setFloat("odd", 0.25f);
    prefs.reset();
    mLog.lines.clear();
    prefs = open();
    EXPECT_EQ(prefs->getFloat("odd"), 0.25f);
    EXPECT_TRUE(mLog.lines.empty());
}

// Each row breaks one rule: an unknown type number, a value of another kind than its type, or a
// number out of range. 4294967296 is 2 to the 32nd and does not fit an int, and 1e300 is far above
// the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    SqlitePrefs, SqlitePrefsOddRowTest,
    ::testing::Values(
        OddRow{"UnknownType", "INSERT INTO prefs(key, type, value) VALUES('odd', 7, 1)"},
        OddRow{"IntHoldingText", "INSERT INTO prefs(key, type, value) VALUES('odd', 0, 'lots')"},
        OddRow{"IntOutOfRange", "INSERT INTO prefs(key, type, value) VALUES('odd', 0, 4294967296)"},
        OddRow{"FlagAsReal", "INSERT INTO prefs(key, type, value) VALUES('odd', 0, 1.5)"},
        OddRow{"VolumeAsText", "INSERT INTO prefs(key, type, value) VALUES('odd', 1, 'loud')"},
        OddRow{"FloatOutOfRange", "INSERT INTO prefs(key, type, value) VALUES('odd', 1, 1e300)"},
        OddRow{"TextAsBlob", "INSERT INTO prefs(key, type, value) VALUES('odd', 2, x'00ff')"},
        OddRow{"TypeAsText", "INSERT INTO prefs(key, type, value) VALUES('odd', 'int', 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlitePrefsTest, ManyOddRowsAreLoggedBriefly) {
    { open()->setInt("key_coin", 5); }
    // The recursive query counts from 1 to 500 and adds keys odd1 to odd500 with a type the store
    // does not know.
    rawExec(mFile, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                   "INSERT INTO prefs(key, type, value) SELECT 'odd' || i, 9, i FROM n");
    auto prefs = open();
    EXPECT_LE(mLog.lines.size(), 10u);
    // 500 less 492 leaves 8 rows reported before the summary, which keeps the log within the limit
    // above however many rows are bad.
    EXPECT_NE(mLog.lines.back().text.find("492 more"), std::string::npos) << mLog.lines.back().text;
    EXPECT_EQ(prefs->getInt("key_coin"), 5);
}

// A sanitized process forks some ten times slower; the plain build runs the full count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature. That test has an #if of its own because a
// compiler without __has_feature could not parse the call even in a branch it skips.
#define KM_SANITIZED 1
#endif
#endif
#ifdef KM_SANITIZED
constexpr int KILLS = 250;
#else
constexpr int KILLS = 1000;
#endif

// The child writes a numbered round, acknowledges it on a pipe once its commit has returned,
// and is killed at a random moment; every round writes three keys as one group.
TEST_F(SqlitePrefsTest, KillsAtRandomMomentsLoseNothingAcknowledged) {
    // A fixed seed repeats the same waits on each run, though the scheduler still moves the exact
    // moment of each kill.
    std::mt19937 rng(20261224);
    { open(); }
    mLog.lines.clear();
    // The round found in the file after the last kill, from which the next child goes on.
    long previous = 0;
    for (int attempt = 0; attempt < KILLS; ++attempt) {
        int ack[2];
        ASSERT_EQ(pipe(ack), 0);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child only writes to the pipe and the parent only reads, so each closes the end
            // it does not use.
            close(ack[0]);
            SqlitePrefs::Options options;
            options.checkpointPages = 8; // checkpoints often, so kills land in them too
            auto* prefs = new SqlitePrefs(mFile, options);
            // Picks up from the stored round, so the numbers keep growing over all the kills.
            long round = prefs->getInt("round");
            const std::string board(900, 'b');
            for (;;) {
                ++round;
                prefs->beginGroup();
                prefs->setInt("round", int(round));
                prefs->setInt("key_coin", int(round) * 2);
                prefs->setString("MapData", board + std::to_string(round));
                prefs->endGroup();
                prefs->commit();
                // Sent only after commit has returned, so a round in the pipe is one the store has
                // promised to keep. A write this small to a pipe is not split, so the parent never
                // reads half a number.
                if (write(ack[1], &round, sizeof round) != sizeof round) _exit(4);
            }
        }
        // The parent must drop its copy of the write end, or the draining loop below would wait
        // forever after the child's death.
        close(ack[1]);
        // Between 0 and 11 acknowledgements are awaited, so some children are killed while still
        // opening the store and others well into their rounds.
        const int wait = int(rng() % 12);
        // Starts at the last stored round, so a child killed before its first acknowledgement must
        // still leave that round in place.
        long acknowledged = previous;
        for (int i = 0; i < wait; ++i)
            if (read(ack[0], &acknowledged, sizeof acknowledged) != sizeof acknowledged) break;
        // Up to 399 microseconds more, to move the kill to different points within a round.
        usleep(rng() % 400);
        kill(child, SIGKILL);
        // What the child acknowledged before it died counts too.
        while (read(ack[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged) {
        }
        close(ack[0]);
        int status = 0;
        // Once the child is reaped its file locks are gone too, so the store opened below does not
        // compete with it.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

        // Lives until the end of this pass, so no SQLite connection is open in the parent at the
        // next fork; connections must not be carried across one.
        auto prefs = open();
        const long stored = prefs->getInt("round");
        ASSERT_TRUE(mLog.lines.empty()) << "kill " << attempt << ": " << mLog.lines[0].text;
        ASSERT_GE(stored, acknowledged) << "kill " << attempt << " lost an acknowledged round";
        // One round more is allowed because the kill can fall between the commit and its
        // acknowledgement. With 41 acknowledged, 42 may be stored, but 43 may not, as it starts
        // only after 42 was sent.
        ASSERT_LE(stored, acknowledged + 1) << "kill " << attempt;
        // All three keys must come from the same round; a group stored in part would show up here
        // or in the text below.
        ASSERT_EQ(prefs->getInt("key_coin"), stored * 2) << "kill " << attempt << " split a group";
        ASSERT_EQ(prefs->getString("MapData"), std::string(900, 'b') + std::to_string(stored))
            << "kill " << attempt;
        previous = stored;
    }
    // More rounds than kills shows that the children got real work done and were not all killed
    // before their first commit.
    EXPECT_GT(previous, KILLS);
}

// Adds stores whose writes can be refused. The switches are global, so they are set back both
// before and after each test.
class SqlitePrefsFullDiskTest : public SqlitePrefsTest {
protected:
    void SetUp() override {
        SqlitePrefsTest::SetUp();
        // Needed before the first openFaulty, because SQLite looks the VFS up by name when a store
        // opens.
        test::FaultyVfs::install();
        test::FaultyVfs::full = false;
    }
    void TearDown() override {
        // Reset even when the test stopped early at an ASSERT, so that a later test does not start
        // on a full disk.
        test::FaultyVfs::full = false;
        test::FaultyVfs::failWith = SQLITE_FULL;
        SqlitePrefsTest::TearDown();
    }
    // A void function of its own so that it can use ASSERT and run once for each error code.
    void writesFailAndReturn();
    std::unique_ptr<SqlitePrefs> openFaulty() {
        SqlitePrefs::Options options;
        options.vfs = test::FaultyVfs::NAME;
        // Small, so that a few commits after the fault clears are enough to bring the next
        // attempt.
        options.retryAfter = 3;
        return std::make_unique<SqlitePrefs>(mFile, options);
    }
};

TEST_F(SqlitePrefsFullDiskTest, FullOrReadOnlyMidSessionIsLoggedOnceAndStoredWhenWritesReturn) {
    for (int code : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
        SCOPED_TRACE(sqlite3_errstr(code));
        test::FaultyVfs::failWith = code;
        mLog.lines.clear();
        std::error_code ec;
        // Removes the data folder, so the second code starts on a new store and not on the first
        // one's values.
        fs::remove_all(mFile.parent_path(), ec);
        writesFailAndReturn();
    }
}

void SqlitePrefsFullDiskTest::writesFailAndReturn() {
    auto prefs = openFaulty();
    prefs->setInt("key_coin", 1);
    prefs->commit();
    test::FaultyVfs::full = true;
    // Frames 2 to 39 give 38 commits that cannot be stored, and all of them together may log a
    // single line.
    for (int frame = 2; frame < 40; ++frame) {
        prefs->setInt("key_coin", frame);
        prefs->commit();
    }
    // Proves that the faulty VFS was really in use; otherwise the checks below would say nothing
    // about refused writes.
    ASSERT_GT(test::FaultyVfs::refusedWrites.load(), 0);
    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_NE(mLog.lines[0].text.find("key_coin"), std::string::npos) << mLog.lines[0].text;
    EXPECT_FALSE(prefs->canSave());
    // Memory has the last frame's 39 while the file still has the 1 from before the fault.
    EXPECT_EQ(prefs->getInt("key_coin"), 39);
    EXPECT_EQ(rawValue(mFile, "key_coin"), "1");

    test::FaultyVfs::full = false;
    // No key is set here: commit alone has to try the waiting value again, and with retryAfter at
    // 3 the attempt comes due within these four calls.
    for (int frame = 0; frame < 4; ++frame)
        prefs->commit();
    EXPECT_EQ(rawValue(mFile, "key_coin"), "39");
    EXPECT_TRUE(prefs->canSave());
    // Recovery is silent, so the message about the fault is still the only one.
    EXPECT_EQ(mLog.lines.size(), 1u);
}

TEST_F(SqlitePrefsFullDiskTest, FullAtStartStillShowsTheSavedValues) {
    {
        // Saved through the default VFS, so these values are in the file before any write is
        // refused.
        auto prefs = open();
        prefs->setInt("key_coin", 4321);
        prefs->setString("MapData", "[1]");
    }
    // Set before opening, so the store meets the fault while it starts and not at a later commit.
    test::FaultyVfs::full = true;
    auto prefs = openFaulty();
    EXPECT_EQ(prefs->getInt("key_coin"), 4321);
    EXPECT_EQ(prefs->getString("MapData"), "[1]");
    prefs->setInt("key_coin", 4000);
    prefs->commit();
    EXPECT_FALSE(prefs->canSave());
    // Opening and the failed commit share one message between them.
    EXPECT_EQ(mLog.lines.size(), 1u);
    // A disk that refuses writes does not mean damaged data, so the file must not be moved aside.
    EXPECT_FALSE(fs::exists(mFile.string() + ".corrupt-1"));
}

// Runs fn in a child that cannot write to folders it does not own, even when the tests run
// as root; the child's exit status is fn's number of failed checks.
template <class Fn> int asUnprivilegedChild(Fn fn) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Status 100 stands for failing to drop the rights.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // _exit keeps the child from running the fixture's teardown, which would delete the folder
        // the parent still checks.
        _exit(fn());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 101 marks a child that did not exit normally. The counts of failed checks stay far below
    // 100, so the three outcomes cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// A store whose newest values sit in the journal only, as a killed game leaves it, in a
// folder (and files) nobody but root may write; `index` says what becomes of the journal's
// shared-memory index ("-shm") first.
enum class ShmIndex { Kept, Gone, Unreadable };
void leaveJournalInReadOnlyFolder(const fs::path& dir, const fs::path& file, ShmIndex index) {
    {
        SqlitePrefs prefs(file);
        // Closed cleanly, so the main file holds 1 while the journal will hold 777. A reader that
        // ignored the journal would show the 1 and fail the test.
        prefs.setInt("key_coin", 1);
    }
    fflush(nullptr);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        auto* prefs = new SqlitePrefs(file);
        prefs->setInt("key_coin", 777);
        prefs->setString("MapData", "[board]");
        prefs->commit();
        // The kill leaves no chance for a closing checkpoint, so the new values stay in the
        // journal.
        raise(SIGKILL);
    }
    waitpid(writer, nullptr, 0);
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
    const fs::path shm = file.string() + "-shm";
    // Done before the permissions change, because removing a file needs write access to its
    // folder.
    if (index == ShmIndex::Gone) fs::remove(shm);
    // The execute bits stay, as without them nobody but root could reach the files inside.
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir, readOnly);
    fs::permissions(file.parent_path(), readOnly);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(file.string() + suffix))
            fs::permissions(file.string() + suffix,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Comes after the loop, which would otherwise give the index its read permission back.
    if (index == ShmIndex::Unreadable) fs::permissions(shm, fs::perms::none);
}

TEST_F(SqlitePrefsTest, ReadOnlyFolderShowsTheSavedValuesWithTheJournal) {
    leaveJournalInReadOnlyFolder(mDir, mFile, ShmIndex::Kept);
    // The checks are counted and not made with EXPECT, because a failure recorded in the child
    // would never reach the parent's results.
    const int failures = asUnprivilegedChild([&] {
        RecordingLogSink log;
        Log::setSink(&log);
        SqlitePrefs prefs(mFile);
        int failed = 0;
        // A failed check is true and adds 1, so 0 at the end means that all of them held.
        failed += prefs.getInt("key_coin") != 777;
        failed += prefs.getString("MapData") != "[board]";
        // Counts as a failure if the store claims it can save in a folder it cannot write.
        failed += prefs.canSave();
        failed += log.lines.size() != 1 || log.lines[0].text.find("cannot write") == std::string::npos;
        prefs.setInt("key_coin", 5);
        prefs.commit();
        // The set works for the session even though the commit could not store it, and the check
        // after it shows that no second message was logged.
        failed += prefs.getInt("key_coin") != 5;
        failed += log.lines.size() != 1;
        // Detached while the local sink still exists.
        Log::setSink(nullptr);
        return failed;
    });
    // Write access is needed again by the store opened below and by TearDown, which has to delete
    // the folder.
    fs::permissions(mDir, fs::perms::owner_all);
    fs::permissions(mFile.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(fs::exists(mFile.string() + ".corrupt-1"));
    // 777 and not 5: the child's set stayed in its memory, and the journal is replayed now that
    // the folder can be written.
    EXPECT_EQ(open()->getInt("key_coin"), 777);
}

// Without a usable index SQLite cannot replay the journal on a read-only connection: the
// store reads a private copy instead, and leaves the originals exactly as they were.
class SqlitePrefsUnusableIndexTest : public SqlitePrefsTest,
                                     public ::testing::WithParamInterface<ShmIndex> {};

TEST_P(SqlitePrefsUnusableIndexTest, ReadOnlyFolderStillShowsTheJournalsValues) {
    leaveJournalInReadOnlyFolder(mDir, mFile, GetParam());
    // Read before the child runs, and still by the parent, to show afterwards that the child
    // changed neither file.
    const std::string walBefore = readBytes(mFile.string() + "-wal");
    const std::string fileBefore = readBytes(mFile);
    const int failures = asUnprivilegedChild([&] {
        RecordingLogSink log;
        Log::setSink(&log);
        int failed = 0;
        {
            // In a block of its own so that the store is closed, with any message that brings,
            // before the sink is detached.
            SqlitePrefs prefs(mFile);
            failed += prefs.getInt("key_coin") != 777;
            failed += prefs.getString("MapData") != "[board]";
            failed += prefs.canSave();
            failed += log.lines.size() != 1 || log.lines[0].text.find("cannot write") == std::string::npos;
        }
        Log::setSink(nullptr);
        return failed;
    });
    fs::permissions(mDir, fs::perms::owner_all);
    fs::permissions(mFile.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(failures, 0);
    // Compared before the store is opened again below, since a store that can write may move the
    // journal into the file and change both.
    EXPECT_EQ(readBytes(mFile.string() + "-wal"), walBefore);
    EXPECT_EQ(readBytes(mFile), fileBefore);
    EXPECT_EQ(open()->getInt("key_coin"), 777);
}

// The Kept case is left to the test above, where SQLite can still use the index.
INSTANTIATE_TEST_SUITE_P(SqlitePrefs, SqlitePrefsUnusableIndexTest,
                         ::testing::Values(ShmIndex::Gone, ShmIndex::Unreadable), [](const auto& info) {
                             return info.param == ShmIndex::Gone ? "Gone" : "Unreadable";
                         });

} // namespace
} // namespace km
