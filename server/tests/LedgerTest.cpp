// The ledger: what the audit finds when rows are changed by hand, the opening rows an existing
// database gets, and the report's money figures. In-process, the server's clock injected.
#include "Api.h"
#include "Audit.h"
#include "Report.h"
#include "ServerHarness.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace km::server::test {
namespace {

using nlohmann::json;

// One statement on the database behind `url`, past the server: what an operator's hand does.
// Returns the database's error, empty on success.
std::string handExec(const std::string& url, const std::string& sql) {
    // The prefix is seven characters long, so substr(7) turns "sqlite:/tmp/s.db" into the bare
    // path "/tmp/s.db". A url without it goes to PostgreSQL.
    if (url.rfind("sqlite:", 0) == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(url.substr(7).c_str(), &db);
        char* err = nullptr;
        std::string out;
        // sqlite3_exec runs a whole list of statements split by semicolons, which dropping two
        // triggers in one call relies on. The "error" fallback keeps a failure without a message
        // from reading as success.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) out = err ? err : "error";
        sqlite3_free(err);
        sqlite3_close(db);
        return out;
    }
    PGconn* c = PQconnectdb(url.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    // The message belongs to the result, so it is copied into a string before PQclear frees it.
    std::string out = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    return out;
}

// Runs each test on the database its parameter names. The constructor opens nothing: a test calls
// open() itself, so it can first lay out an older database by hand.
class LedgerTest : public ::testing::TestWithParam<std::string> {
protected:
    LedgerTest() {
        settings.cipherKey = KEY;
        settings.cipherIv = IV;
        settings.sessionSecret = std::string(40, 's');
        seal("");
    }
    // May be called again within a test, on the same url to repeat the server's start or on a new
    // one. The clock is not set back.
    void open(const std::string& url) {
        db = url;
        storage = openStorage(db, 2);
        // The clock is read through the fixture at each call, so moving nowMs changes the time for
        // an Api already built.
        api = std::make_unique<Api>(settings, *storage, chain(), [this] { return nowMs; });
    }
    // The Api and the audit load the same reward list, so credits are checked against the steps
    // they were granted by.
    static RewardChain chain() {
        return RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json");
    }
    // Sends the method it is given, PUT included. The body is sealed here, but the reply comes
    // back still sealed and its reader must unseal it.
    ApiResponse post(const std::string& method, const std::string& path, const std::string& cookie,
                     const std::string& body) {
        return api->handle({method, path, {{"Cookie", cookie}}, seal(body), "127.0.0.1"});
    }
    // Keeps only the name=value part of Set-Cookie, up to the first semicolon, which is what a
    // Cookie header carries.
    std::string login(const std::string& device) {
        ApiResponse r =
            api->handle({"POST", "/lw/auth2", {}, seal(json{{"device_id", device}}.dump()), "127.0.0.1"});
        return r.setCookie.substr(0, r.setCookie.find(';'));
    }
    // One complete rewarded view. The clock moves five seconds between start and completion,
    // because a view cut short earns nothing. The start names no use, so the view can back an
    // envelope.
    void watch(const std::string& cookie) {
        ApiResponse f = post("POST", "/ad/fill", cookie, R"({"placement":"p","format":"rewarded"})");
        std::string view = json::parse(unseal(f.body))["data"]["view"];
        post("POST", "/ad/start", cookie, json{{"view", view}}.dump());
        nowMs += 5000;
        post("POST", "/ad/complete", cookie, json{{"view", view}}.dump());
    }
    // Money is the new total, not the amount added: going from 3.00 to 9.00 asks for two steps of
    // 3.00 in one sync. A step with nothing behind it gives 409.
    int sync(const std::string& cookie, const std::string& money) {
        return post("PUT", "/lw/user/info", cookie,
                    R"({"coin":"0","coin_today":"0","money":")" + money +
                        R"(","money_today":"0","rv_count":0})")
            .status;
    }
    // Two players: one at 9.00 (free, then two views), one at 3.00 with a refused second step.
    void playFixture() {
        // The sync to 9.00 credits both views in a single row, the only one with steps = 2, and
        // the hand changes pick their row by that. A failed ASSERT leaves just this helper, and
        // the calling test goes on.
        std::string a = login("device-a"), b = login("device-b");
        ASSERT_EQ(sync(a, "3.00"), 200);
        watch(a);
        watch(a);
        ASSERT_EQ(sync(a, "9.00"), 200);
        ASSERT_EQ(sync(b, "3.00"), 200);
        ASSERT_EQ(sync(b, "6.00"), 409);
    }
    std::vector<std::string> auditLines() {
        return audit(*storage, chain(), settings.allowanceSteps).mismatches;
    }

    TempDir dir;
    ServerSettings settings;
    std::string db;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Api> api;
    // This is 2027-01-15 08:00:00 UTC, the start of an hour, so the few seconds that views add
    // stay in the same hour of the report.
    int64_t nowMs = 1'800'000'000'000;
};

TEST_P(LedgerTest, TheAuditFindsEveryHandChange) {
    const bool sqlite = GetParam() == "Sqlite";
    // SQLite guards updates and deletes with a trigger each, PostgreSQL with one that must be
    // dropped by table. The names have to match those the storage creates.
    const std::string unlock = sqlite ? "DROP TRIGGER ledger_no_update; DROP TRIGGER ledger_no_delete"
                                      : "DROP TRIGGER ledger_no_change ON ledger";
    // Each change breaks a different rule. Raising 9.00 to 10.00 no longer fits two steps from
    // 3.00. Making it 12.00 with three steps fits the amounts, but only two views stand behind
    // them. Deleting the row leaves the account at 9.00 while its remaining rows end at 3.00.
    struct Case {
        const char* name;
        std::string sql;
        const char* finding;
    } cases[] = {
        {"a credit raised", "UPDATE ledger SET money_after = '10.00' WHERE steps = 2",
         "is not 2 envelope steps"},
        {"more steps on the same views", "UPDATE ledger SET money_after = '12.00', steps = 3 WHERE steps = 2",
         "over the allowance"},
        {"a row deleted", "DELETE FROM ledger WHERE steps = 2", "holds 9.00 where its rows end at 3.00"},
        {"the stored balance raised", "UPDATE users SET money = '50.00' WHERE device_id = 'device-b'",
         "holds 50.00"},
        {"a used view handed to another row",
         "UPDATE ad_views SET ledger_id = ledger_id + 100 WHERE ledger_id <> 0", "marked used by row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        open(databaseUrl(GetParam(), fresh));
        playFixture();
        EXPECT_EQ(auditLines(), std::vector<std::string>{}) << "as the server wrote it";
        // Tried while the triggers still stand and after rows exist, since a row trigger has
        // nothing to refuse in an empty table.
        EXPECT_NE(handExec(db, "UPDATE ledger SET money_after = '99.00'"), "")
            << "the ledger refuses changes";
        ASSERT_EQ(handExec(db, unlock), "");
        ASSERT_EQ(handExec(db, c.sql), "");
        std::vector<std::string> found = auditLines();
        ASSERT_FALSE(found.empty());
        // One change can upset several checks, so the expected finding may be in any line, not
        // just the first.
        bool named = false;
        for (const std::string& line : found)
            named = named || line.find(c.finding) != std::string::npos;
        EXPECT_TRUE(named) << found.front();
        // The in-process storage is closed before the audit command opens the same database by
        // itself. The api must not be called again until the next open().
        storage.reset();
        std::string printed;
        std::string settingsFile = writeSettings(fresh, std::string(40, 's'));
        // The command must exit with 1 on a mismatch and print the same finding as the in-process
        // audit.
        EXPECT_EQ(runAudit(db, settingsFile, &printed), 1) << printed;
        EXPECT_NE(printed.find(found.front()), std::string::npos) << printed;
    }
}

// A database from before the ledger: each account gets one opening row with its balance, once,
// and crediting goes on from there.
TEST_P(LedgerTest, AnExistingDatabaseGetsOneOpeningRowPerAccount) {
    std::string url = databaseUrl(GetParam(), dir);
    // Holds the whole definition of the self-numbering key column, which the two databases spell
    // differently.
    const char* bigint =
        GetParam() == "Sqlite" ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY";
    ASSERT_EQ(handExec(url, std::string("CREATE TABLE users (id ") + bigint +
                                ", device_id TEXT NOT NULL UNIQUE, money TEXT NOT NULL DEFAULT '0',"
                                " create_time BIGINT NOT NULL, login_time BIGINT NOT NULL,"
                                " rv_count INTEGER NOT NULL DEFAULT 0)"),
              "");
    ASSERT_EQ(handExec(url, "INSERT INTO users (device_id, money, create_time, login_time, rv_count) VALUES"
                            " ('old-a', '12.50', 1, 1, 7), ('old-b', '0', 1, 1, 0)"),
              "");
    // The second pass opens a database that already has its opening rows. Writing them at every
    // start would give four rows instead of two.
    for (int again = 0; again < 2; ++again) {
        open(url);
        std::vector<LedgerRow> rows;
        storage->forEachLedgerRow([&](const LedgerRow& r) { rows.push_back(r); });
        ASSERT_EQ(rows.size(), 2u) << "opened " << again + 1 << " times";
        // An opening row has the same balance before and after, 12.50 here, so it records a
        // starting point without crediting anything.
        EXPECT_EQ(std::make_tuple(rows[0].deviceId, rows[0].before, rows[0].after, rows[0].kind),
                  std::make_tuple(std::string("old-a"), std::string("12.50"), std::string("12.50"),
                                  std::string("opening")));
        EXPECT_EQ(rows[1].after, "0");
        EXPECT_EQ(auditLines(), std::vector<std::string>{});
    }
    std::string a = login("old-a");
    watch(a);
    // The rise from 12.50 is 1.50, not the 3.00 seen from zero, so this figure depends on the
    // reward list.
    EXPECT_EQ(sync(a, "14.00"), 200);
    EXPECT_EQ(auditLines(), std::vector<std::string>{});
}

// Views stored before a start told what a view pays for were all envelopes' views: they read as
// such and still back a credit, and the column comes once however often the database opens.
TEST_P(LedgerTest, ViewsFromBeforeTheirUseWasToldStillBackEnvelopes) {
    std::string url = databaseUrl(GetParam(), dir);
    const char* flag =
        GetParam() == "Sqlite" ? "INTEGER NOT NULL DEFAULT 0" : "BOOLEAN NOT NULL DEFAULT FALSE";
    open(url);
    std::string a = login("device-a");
    // Closed so that the table can be replaced by hand with no storage open on it.
    storage.reset();
    ASSERT_EQ(handExec(url, "DROP TABLE ad_views"), "");
    // The older layout: it has no column for a view's use, which the next open has to add.
    ASSERT_EQ(handExec(url, std::string(
                                "CREATE TABLE ad_views (view_id TEXT PRIMARY KEY, user_id BIGINT NOT NULL,"
                                " format TEXT NOT NULL, placement TEXT NOT NULL, creative_id TEXT NOT NULL,"
                                " length_ms BIGINT NOT NULL, fill_ms BIGINT NOT NULL,"
                                " start_ms BIGINT NOT NULL DEFAULT 0, complete_ms BIGINT NOT NULL DEFAULT 0,"
                                " rewarded ") +
                                flag + ", ledger_id BIGINT NOT NULL DEFAULT 0)"),
              "");
    // Values go in by column order. The view starts at 2 and completes at 5002, exactly its length
    // of 5000, and ledger_id 0 marks it unused. Selecting from users gives it the account's real
    // id.
    ASSERT_EQ(handExec(url, std::string("INSERT INTO ad_views SELECT 'old-view', id, 'rewarded',"
                                        " 'b5f3c9e1b7d212', 'house-rewarded', 5000, 1, 2, 5002, ") +
                                (GetParam() == "Sqlite" ? "1" : "TRUE") +
                                ", 0 FROM users WHERE device_id = 'device-a'"),
              "");
    for (int again = 0; again < 2; ++again)
        open(url);
    std::vector<AdView> views;
    storage->forEachView([&](const AdView& v) { views.push_back(v); });
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].use, "envelope");
    a = login("device-a");
    // Two steps with one free, so the second is credited only if the old view counts. Without it
    // this would be 409, as for device-b in playFixture.
    EXPECT_EQ(sync(a, "6.00"), 200) << "the free envelope and the old view";
    std::vector<std::string> used;
    storage->forEachLedgerRow([&](const LedgerRow& r) { used.push_back(r.viewIds); });
    EXPECT_EQ(used.back(), "old-view");
    EXPECT_EQ(auditLines(), std::vector<std::string>{});
}

TEST_P(LedgerTest, TheReportShowsFlaggedDevicesRefusalsAndCreditsPerHour) {
    open(databaseUrl(GetParam(), dir));
    playFixture();
    ReportFigures f = reportFigures(*storage);
    EXPECT_EQ(f.refusedSyncs, 1);
    ASSERT_EQ(f.flagged.size(), 1u);
    // Logging in a known device returns its existing account, which gives the id that flagged is
    // keyed by.
    EXPECT_EQ(f.flagged.begin()->first, storage->login("device-b", nowMs).userId);
    EXPECT_EQ(f.flagged.begin()->second.refusals, 1);
    ASSERT_EQ(f.creditsPerHour.size(), 1u);
    EXPECT_EQ(f.creditsPerHour.begin()->first, "2027-01-15 08:00");
    EXPECT_EQ(f.creditsPerHour.begin()->second.steps, 4); // 3.00, 6.00 and 9.00; 3.00
    // The sum of what was credited, 9.00 for device-a and 3.00 for device-b. The refused step adds
    // nothing.
    EXPECT_EQ(f.creditsPerHour.begin()->second.amount.toF2(), "12.00");
    std::string html = reportHtml(f);
    EXPECT_NE(html.find("<span id=\"refused\">1</span>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>2027-01-15 08:00</td><td>4</td><td>12.00</td></tr>"), std::string::npos);
}

// The tests compare the parameter with "Sqlite" to choose their SQL, so the spelling matters.
INSTANTIATE_TEST_SUITE_P(Sqlite, LedgerTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, LedgerTest, ::testing::Values("Postgres"));

} // namespace
} // namespace km::server::test
