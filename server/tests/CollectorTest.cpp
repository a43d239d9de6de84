// The event collector: batches stored once per device and offset on each storage, the
// endpoint's limits, the game's uploader against a real server, and the operator's report.
#include "ServerHarness.h"

#include "Report.h"
#include "app/CliTest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sstream>

namespace km::server::test {
namespace {

using nlohmann::json;

// Event times are in milliseconds. Ten in the morning UTC leaves each event well inside its day,
// so the report's daily rows come out as 2026-12-01 for kDay1 and 2026-12-02 for kDay2, exactly
// 86400000 ms later.
constexpr int64_t kDay1 = 1796119200000; // 2026-12-01 10:00 UTC
constexpr int64_t kDay2 = kDay1 + 86400000;

// Builds one log line as JSON text. Every line has the same distinct_id, so a test that counts
// several players shows that they are told apart by the device of the batch and not by this field.
// Without properties the key is still written, as null.
std::string line(const char* backend, const std::string& name, int64_t time, json properties = nullptr) {
    json j;
    j["backend"] = backend;
    j["op"] = "track";
    j["name"] = name;
    j["properties"] = std::move(properties);
    j["distinct_id"] = "d";
    j["time"] = time;
    return j.dump();
}

// Turns a line into the record that storage takes. Parsing runs with exceptions off, so text that
// is not JSON gives a discarded value, is_object() is false and the extracted fields stay at their
// defaults. That is why tests can use plain words such as "one" as lines.
EventRecord parsed(const std::string& text) {
    EventRecord r;
    json j = json::parse(text, nullptr, false);
    if (j.is_object()) {
        r.backend = j.value("backend", "");
        r.name = j.value("name", "");
        r.distinctId = j.value("distinct_id", "");
        r.timeMs = j.value("time", int64_t(0));
    }
    // The raw text is kept whether or not it parsed, since the tests compare stored events by
    // their line.
    r.line = text;
    return r;
}

// Keeps the order of the lines, which the tests later expect to read back within a batch.
std::vector<EventRecord> records(const std::vector<std::string>& lines) {
    std::vector<EventRecord> out;
    for (const auto& l : lines)
        out.push_back(parsed(l));
    return out;
}

// Collects the lines in the order in which forEachEvent visits them. The tests compare whole
// vectors, so they check that order as well as the content.
std::vector<std::string> storedLines(Storage& s) {
    std::vector<std::string> out;
    s.forEachEvent([&](const EventRecord& e) { out.push_back(e.line); });
    return out;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Three players over two days; the attribution copies and a line that is not JSON must not count.
void storeFixture(Storage& s) {
    // Player A passes every funnel step: a start, two merges, two envelope dialogs, a lost game
    // and an accepted revival. The repeated merges and envelopes matter, because the funnel must
    // count A once per step while the envelope table must give A two.
    s.storeEvents(
        "A", "", 0, 100,
        records({line("analytics", "start_new", kDay1), line("analytics", "merge_up", kDay1),
                 line("analytics", "merge_up", kDay1), line("analytics", "red_cash_dialog_show", kDay1),
                 line("analytics", "red_cash_dialog_show", kDay1), line("analytics", "revival_show", kDay1),
                 line("analytics", "revival_click_yes", kDay1)}));
    // This batch begins at 100, where A's first one ended, so it is new and not a resend. For p1
    // it holds two requests, one failed and one good fill, one failed and one good show, which
    // must come out as 2, 1 and 1. The attribution copy of the revenue has its amount as a string
    // and would double the 0.01 if it counted.
    s.storeEvents("A", "", 100, 200,
                  records({line("analytics", "ad_inter_request_p1", kDay1),
                           line("analytics", "ad_inter_request_p1", kDay1),
                           line("analytics", "ad_inter_fill_failed_p1", kDay1),
                           line("analytics", "ad_inter_fill_p1", kDay1),
                           line("analytics", "ad_inter_show_failed_p1", kDay1),
                           line("analytics", "ad_inter_show_p1", kDay1),
                           line("analytics", "Adnexo_ilrd", kDay1, {{"publisher_revenue", 0.01}}),
                           line("attribution", "Adnexo_ilrd", kDay1, {{"publisher_revenue", "0.01"}}),
                           line("attribution", "ad_rv_show", kDay1)}));
    // Player B plays on both days: start, merge and a rewarded video on the first, an envelope and
    // 0.5 of revenue on the second. B therefore counts in both daily rows but once in the total,
    // and never reaches a lost game.
    s.storeEvents("B", "", 0, 50,
                  records({line("analytics", "start_new", kDay1), line("analytics", "merge_up", kDay1),
                           line("analytics", "ad_rv_request", kDay1), line("analytics", "ad_rv_fill", kDay1),
                           line("analytics", "ad_rv_show", kDay1),
                           line("analytics", "Adnexo_ilrd", kDay1, {{"publisher_revenue", 0.02}}),
                           line("analytics", "red_cash_dialog_show", kDay2),
                           line("analytics", "Adnexo_ilrd", kDay2, {{"publisher_revenue", 0.5}})}));
    // Player C only starts, on the second day, and so is the player with no envelopes.
    s.storeEvents("C", "", 0, 20, records({line("analytics", "start_new", kDay2), "not json"}));
}

// The text of one table of the report, found by its id.
std::string table(const std::string& html, const std::string& id) {
    // Looks for the opening tag exactly as written, so a further attribute on the table would make
    // the search fail. A missing table gives an empty string, in which no expected row is found.
    // The result runs up to the closing tag but leaves it out, so a match cannot come from a later
    // table.
    size_t at = html.find("<table id=\"" + id + "\">");
    if (at == std::string::npos) return {};
    return html.substr(at, html.find("</table>", at) - at);
}

// The parameter is the name of the storage backend, which databaseUrl() turns into a URL, so each
// TEST_P below states behaviour that both backends must share. Each test gets its own temporary
// directory.
class CollectorStorageTest : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
};

// A batch is known by device, log and start offset together. The test repeats that key with
// different content and then changes one part at a time to see which batches count as new.
TEST_P(CollectorStorageTest, ABatchIsStoredOnceAndAResendLearnsWhereTheFirstEnded) {
    std::unique_ptr<Storage> s = openStorage(databaseUrl(GetParam(), dir), 2);
    Storage::Stored first = s->storeEvents("dev", "", 0, 40, records({"one", "two"}));
    EXPECT_FALSE(first.duplicate);
    // The answer gives the offset at which the stored batch ends, and that is where the device
    // continues.
    EXPECT_EQ(first.next, 40);
    // Sent again after a restart, now with a line more: nothing is stored twice, and the
    // device hears it should go on from 40, so "three" comes in the next batch.
    Storage::Stored again = s->storeEvents("dev", "", 0, 60, records({"one", "two", "three"}));
    EXPECT_TRUE(again.duplicate);
    // The answer must be the 40 of the first batch and not the 60 just sent. With 60 the device
    // would skip "three", which was not stored because the whole second batch was dropped as a
    // duplicate.
    EXPECT_EQ(again.next, 40);
    EXPECT_FALSE(s->storeEvents("dev", "", 40, 60, records({"three"})).duplicate);
    // Another device's batch at the same offset is its own, and so is a new log's.
    EXPECT_FALSE(s->storeEvents("other", "", 0, 10, records({"x"})).duplicate);
    // Same device and same offset 0 as the first batch, so only the log name makes this one new.
    EXPECT_FALSE(s->storeEvents("dev", "new-log", 0, 10, records({"y"})).duplicate);
    // Events come back by device, then log, then offset, not by time of arrival: "x" was stored
    // before "y", but "other" sorts after "dev".
    EXPECT_EQ(storedLines(*s), (std::vector<std::string>{"one", "two", "three", "y", "x"}));
}

// Runs SQL straight on the database behind a storage URL, as an older server would have.
void runRaw(const std::string& url, const char* sql) {
    // A URL that starts with "sqlite:" goes to SQLite, and any other is handed to libpq unchanged
    // as a connection string.
    if (url.rfind("sqlite:", 0) == 0) {
        sqlite3* db = nullptr;
        // The seven characters of "sqlite:" are cut off, which leaves the file path. A failed
        // ASSERT leaves only this helper, not the test that called it, and it needs a function
        // that returns void.
        ASSERT_EQ(sqlite3_open(url.substr(7).c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        // sqlite3_exec runs all the statements in the string, one after another. On failure it
        // allocates a message that must be released with sqlite3_free, which accepts null when
        // there was no error.
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        return;
    }
    PGconn* c = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    // PQexec also takes several statements but returns only the last result, or the error that
    // stopped them. PGRES_COMMAND_OK fits SQL that ends in a statement without rows, such as the
    // INSERT here; a final SELECT would be reported as a failure.
    PGresult* r = PQexec(c, sql);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
}

// A database written before batches carried their log: its rows stay, as the log "".
TEST_P(CollectorStorageTest, EventTablesFromBeforeLogsKeepTheirRows) {
    // The URL is kept in a variable because the raw SQL and the storage opened afterwards must
    // reach the same database.
    std::string url = databaseUrl(GetParam(), dir);
    // These tables have no log column, and their primary keys are built from device and offset
    // alone. They must exist before openStorage() runs, as opening is the step that has to bring
    // them up to the current shape.
    runRaw(url, "CREATE TABLE event_batches (device_id TEXT NOT NULL, batch_offset BIGINT NOT NULL,"
                " next_offset BIGINT NOT NULL, PRIMARY KEY (device_id, batch_offset));"
                "CREATE TABLE events (device_id TEXT NOT NULL, batch_offset BIGINT NOT NULL,"
                " seq INTEGER NOT NULL, backend TEXT NOT NULL, name TEXT NOT NULL,"
                " distinct_id TEXT NOT NULL, time_ms BIGINT NOT NULL, line TEXT NOT NULL,"
                " PRIMARY KEY (device_id, batch_offset, seq));"
                "INSERT INTO event_batches VALUES ('dev', 0, 40);"
                "INSERT INTO events VALUES ('dev', 0, 0, 'analytics', 'start_new', 'd', 5, 'old');");

    std::unique_ptr<Storage> s = openStorage(url, 1);
    std::vector<EventRecord> kept;
    // Whole records are copied here, not only their lines, because the test also looks at the log
    // and the name of the old row.
    s->forEachEvent([&](const EventRecord& e) { kept.push_back(e); });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].line, "old");
    EXPECT_EQ(kept[0].log, "");
    EXPECT_EQ(kept[0].name, "start_new");
    // The old batch must still be recognised under its key of device "dev", log "" and offset 0.
    // The resend therefore learns 40 from the old row, and "more" is not stored.
    Storage::Stored resent = s->storeEvents("dev", "", 0, 60, records({"old", "more"}));
    EXPECT_TRUE(resent.duplicate);
    EXPECT_EQ(resent.next, 40);
    // Offset 0 is already taken for this device, so this batch can be stored only if the log has
    // become part of the key in the upgraded tables too.
    EXPECT_FALSE(s->storeEvents("dev", "fresh", 0, 10, records({"new"})).duplicate);
    EXPECT_EQ(storedLines(*s), (std::vector<std::string>{"old", "new"}));
}

// Checks the figures themselves, before any HTML is made from them. The expected numbers can be
// worked out by hand from the batches in storeFixture().
TEST_P(CollectorStorageTest, TheReportCountsTheFixture) {
    std::unique_ptr<Storage> s = openStorage(databaseUrl(GetParam(), dir), 2);
    storeFixture(*s);
    ReportFigures f = reportFigures(*s);
    EXPECT_EQ(f.players, 3);
    // The first day has A and B, the second B and C. The days add up to 4 although there are 3
    // players, because B is in both.
    EXPECT_EQ(f.playersPerDay, (std::map<std::string, int64_t>{{"2026-12-01", 2}, {"2026-12-02", 2}}));
    // Each step counts players, not events: A merges twice and B once, which gives 2. The vector
    // also fixes the order of the steps, on which the share "of the step before" in the page
    // depends.
    EXPECT_EQ(f.funnel, (std::vector<std::pair<std::string, int64_t>>{{"start", 3},
                                                                      {"first merge", 2},
                                                                      {"first envelope", 2},
                                                                      {"first lost game", 1},
                                                                      {"revival", 1}}));
    // Maps a number of envelopes to the number of players who saw that many: C none, B one, A two.
    // Players without any must appear under 0 and not be left out.
    EXPECT_EQ(f.envelopesPerPlayer, (std::map<int64_t, int64_t>{{0, 1}, {1, 1}, {2, 1}}));
    ASSERT_EQ(f.adsPerPlacement.size(), 2u);
    const auto& p1 = f.adsPerPlacement.at("p1");
    // The failed fill and the failed show of p1 must not be counted as a fill or a show.
    EXPECT_EQ(std::make_tuple(p1.requests, p1.fills, p1.shows), std::make_tuple(2, 1, 1));
    const auto& rv = f.adsPerPlacement.at("rewarded video");
    // B's three events make this row. The ad_rv_show in A's batch belongs to the attribution
    // copies, and with it the shows would be 2.
    EXPECT_EQ(std::make_tuple(rv.requests, rv.fills, rv.shows), std::make_tuple(1, 1, 1));
    ASSERT_EQ(f.revenuePerDay.size(), 2u);
    // 0.01 from A and 0.02 from B. The sum is compared with a tolerance because these decimals
    // have no exact binary form.
    EXPECT_NEAR(f.revenuePerDay.at("2026-12-01"), 0.03, 1e-9);
    EXPECT_NEAR(f.revenuePerDay.at("2026-12-02"), 0.5, 1e-9);
}

// Runs every TEST_P of the fixture once for each backend. The value must be a name that
// databaseUrl() knows, and the prefix lets a test filter pick one backend.
INSTANTIATE_TEST_SUITE_P(Sqlite, CollectorStorageTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, CollectorStorageTest, ::testing::Values("Postgres"));

// Runs the real report command as a separate process and looks for exact pieces of its HTML, so a
// change to markup, rounding or wording has to be made here too.
TEST(CollectorReportTest, TheReportCommandWritesOnePageWithTheFiguresAndNothingToFetch) {
    TempDir dir;
    std::string db = "sqlite:" + dir.path() + "/fixture.db";
    {
        // The inner block closes the storage before the command opens the same database file.
        std::unique_ptr<Storage> s = openStorage(db, 1);
        storeFixture(*s);
        // A placement id is outside text: it is shown, never run.
        s->storeEvents("D", "", 0, 10, records({line("analytics", "ad_inter_request_<script>x", kDay2)}));
        // An impression's revenue report names its unit, format and currency.
        s->storeEvents("D", "", 10, 20,
                       records({line("analytics", "Adnexo_ilrd", kDay2,
                                     {{"publisher_revenue", 0.0},
                                      {"adunit_id", "p1"},
                                      {"adunit_name", "inter"},
                                      {"adunit_format", "Interstitial"},
                                      {"currency", "USD"}})}));
    }
    std::string out = dir.path() + "/report.html";
    std::string cmd = std::string(KORRIMO_SERVER) + " report --db " + db + " --out " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string html = readText(out);
    EXPECT_NE(html.find("<span id=\"players\">4</span>"), std::string::npos);
    EXPECT_NE(table(html, "daily-players").find("<tr><td>2026-12-02</td><td>3</td></tr>"), std::string::npos);
    std::string funnel = table(html, "funnel");
    // Each step with its share of those who started and of the step before.
    for (const char* row : {"<tr><td>start</td><td>3</td><td>100.0 %</td><td>100.0 %</td></tr>",
                            "<tr><td>first merge</td><td>2</td><td>66.7 %</td><td>66.7 %</td></tr>",
                            "<tr><td>first envelope</td><td>2</td><td>66.7 %</td><td>100.0 %</td></tr>",
                            "<tr><td>first lost game</td><td>1</td><td>33.3 %</td><td>50.0 %</td></tr>",
                            "<tr><td>revival</td><td>1</td><td>33.3 %</td><td>100.0 %</td></tr>"})
        EXPECT_NE(funnel.find(row), std::string::npos) << row;
    const std::string envelopes = table(html, "envelopes");
    // One of four players is 25.0 %: unlike the funnel, this table also counts D, who never
    // started a game. The rows also check singular and plural, "1 envelope" against "2 envelopes".
    EXPECT_NE(envelopes.find("<tr><td>2 envelopes</td><td>1 player</td><td>25.0 %</td></tr>"),
              std::string::npos)
        << envelopes;
    EXPECT_NE(envelopes.find("<tr><td>1 envelope</td><td>1 player</td>"), std::string::npos) << envelopes;
    std::string ads = table(html, "ads");
    // One fill for two requests gives 50.0 %. A's 0.01 names no ad unit, so it counts for the day
    // but not for p1, whose revenue stays 0.0000.
    EXPECT_NE(ads.find("<tr><td>p1</td><td>inter</td><td>Interstitial</td><td>2</td><td>1</td><td>50.0 %</td>"
                       "<td>1</td><td>1</td><td>0.0000</td><td>game events</td></tr>"),
              std::string::npos)
        << ads;
    // The id comes from the event name after "ad_inter_request_" and must be escaped in the page.
    // No revenue event describes this unit, so name and format show a dash, while the missing
    // fills are a real 0.
    EXPECT_NE(ads.find("<tr><td>&lt;script&gt;x</td><td>–</td><td>–</td><td>1</td><td>0</td><td>0.0 %</td>"
                       "<td>0</td><td>0</td><td>0.0000</td><td>game events</td></tr>"),
              std::string::npos);
    std::string revenue = table(html, "revenue");
    EXPECT_NE(revenue.find("<th>revenue (USD)</th>"), std::string::npos) << revenue;
    EXPECT_NE(revenue.find("<tr><td>2026-12-01</td><td>0.0300 USD</td></tr>"), std::string::npos) << revenue;
    EXPECT_NE(revenue.find("<tr><td>2026-12-02</td><td>0.5000 USD</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    // Covers two things at once: the placement id from above did not get through as a tag, and the
    // page has no script of its own.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // These are the ways in which HTML or CSS would load something else. Without them the page can
    // be opened on its own, with no network.
    for (const char* fetch : {"src=", "href=", "@import", "url("})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;

    // Without --out the command must fail with a non-zero status. Its error text is discarded to
    // keep the test output readable.
    EXPECT_NE(std::system((std::string(KORRIMO_SERVER) + " report --db " + db + " 2>/dev/null").c_str()), 0);
}

// Goes through the checks of the endpoint over HTTP in one server process, with the refusals
// first, so that the database at the end also shows that none of them stored a line.
TEST(CollectorEndpointTest, RefusesBatchesOverTheLimitAndBodiesThatDoNotRead) {
    TempDir dir;
    std::string db = "sqlite:" + dir.path() + "/server.db";
    ServerProcess server;
    // Port 0 lets the system choose a free port, and server.url() then gives the real one. The
    // body limit is lowered to 2048 bytes so that a small request can exceed it.
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db, "--settings",
                              writeSettings(dir, std::string(48, 'q'), "\"max_body_bytes\":2048")}))
        << server.error();
    std::string url = server.url() + "/collect/events";
    // The end offset is always 100 past the start, whatever the lines contain; the successful
    // batch at 0 is therefore answered with next 100.
    auto batch = [](int64_t offset, const std::vector<std::string>& lines,
                    const std::string& device = "dev") {
        json j{{"device_id", device}, {"offset", offset}, {"next", offset + 100}, {"lines", lines}};
        return j.dump();
    };
    // The device's session, from its login.
    Reply login = request("POST", server.url() + "/lw/auth2", seal(R"({"device_id":"dev"})"), gameHeaders());
    ASSERT_EQ(login.status, 200) << login.body;
    std::string cookie = login.header("Set-Cookie");
    // Only the name=value part before the first semicolon goes back to the server, as a Cookie
    // header does not carry the attributes of Set-Cookie.
    const std::vector<std::pair<std::string, std::string>> session{
        {"Cookie", cookie.substr(0, cookie.find(';'))}};

    // A single line of 3000 characters already passes the 2048 bytes, whatever the JSON around it
    // adds.
    Reply big = request("POST", url, batch(0, {std::string(3000, 'x')}), session);
    EXPECT_EQ(big.status, 413);
    // Each body breaks one rule: complete JSON, no negative offset, a device id that is not empty,
    // next not before offset, lines that are strings, and a log that is a string without path
    // characters. All go out with a valid session, so the 400 is about the body and not about the
    // login.
    for (const std::string& body :
         {std::string("{"), std::string(R"({"device_id":"dev","offset":-1,"next":0,"lines":[]})"),
          std::string(R"({"device_id":"","offset":0,"next":1,"lines":[]})"),
          std::string(R"({"device_id":"dev","offset":5,"next":4,"lines":[]})"),
          std::string(R"({"device_id":"dev","offset":0,"next":1,"lines":[1]})"),
          std::string(R"({"device_id":"dev","log":7,"offset":0,"next":1,"lines":[]})"),
          std::string(R"({"device_id":"dev","log":"a/../b","offset":0,"next":1,"lines":[]})")})
        EXPECT_EQ(request("POST", url, body, session).status, 400) << body;
    // Sent without a session, so the wrong method is reported before a missing login.
    EXPECT_EQ(request("GET", url).status, 405);
    // No session, or another device's log under this session: nothing is stored.
    EXPECT_EQ(request("POST", url, batch(0, {"a", "b"})).status, 401);
    EXPECT_EQ(request("POST", url, batch(0, {"x"}, "someone-else"), session).status, 403);

    Reply ok = request("POST", url, batch(0, {"a", "b"}), session);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(json::parse(ok.body)["data"],
              (json{{"stored", 2}, {"duplicate", false}, {"next", 100}, {"refused", 0}}));
    // The same batch again is still a success for the device: nothing new is stored, but next
    // tells it to move on to 100.
    Reply again = request("POST", url, batch(0, {"a", "b"}), session);
    EXPECT_EQ(json::parse(again.body)["data"],
              (json{{"stored", 0}, {"duplicate", true}, {"next", 100}, {"refused", 0}}));
    server.terminate();
    // The server is stopped first, then its file is read directly. Exactly "a" and "b" means that
    // the refused batches left nothing behind and the resend added nothing.
    EXPECT_EQ(storedLines(*openStorage(db, 1)), (std::vector<std::string>{"a", "b"}));
}

// The game's own uploader, in korrimo-cli, against a real server over loopback.
class CollectorGameTest : public ::testing::Test {
protected:
    // The data directory stays the same for all play() calls of a test, so a second call is a
    // restart of the same game with its log and preferences still there.
    CollectorGameTest() { data = dir.path() + "/data"; }
    // One run of the game against `server`, which is also its collector (scripted runs use
    // the network only when given a server).
    void play(const ServerProcess& server, const std::string& script) {
        // Starts from the shipped settings and changes only the collector's address, so the
        // uploader runs with the values the game is delivered with.
        json shipped;
        std::ifstream(std::string(KORRIMO_ASSET_DIR) + "/../config/settings.json") >> shipped;
        shipped["analytics"]["collector_url"] = server.url() + "/collect/events";
        // The stream is a temporary and is closed at the end of the statement, so the file is
        // complete before the game reads it. Truncating matters because a second play() writes to
        // the same names.
        std::ofstream(dir.path() + "/settings.json", std::ios::trunc) << shipped.dump();
        std::ofstream(dir.path() + "/script.play", std::ios::trunc) << script;
        km::test::CliResult r =
            km::test::runCli("play --data " + data + " --server " + server.url() + " --settings " +
                             dir.path() + "/settings.json " + dir.path() + "/script.play 2>/dev/null");
        // This ends play() alone; the calling test continues and meets the failure again in its
        // own checks.
        ASSERT_EQ(r.status, 0);
    }
    // Reads the game's log as the tests expect to find it in storage: empty lines and lines that
    // contain a NUL byte are left out. If the file does not exist the result is empty, which the
    // callers check where it matters.
    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        std::ifstream in(data + "/events.log");
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && l.find('\0') == std::string::npos) out.push_back(l);
        return out;
    }
    TempDir dir, dbDir;
    std::string data;
};

TEST_F(CollectorGameTest, AGameSendsItsLogAndARestartGoesOnWhereItStopped) {
    // Three rounds of game time, each followed by a wait for the network. The script needs them at
    // its end because the test expects the complete log to have arrived when the game exits.
    const std::string flush = "seconds 3\nnet-wait\nseconds 3\nnet-wait\nseconds 3\nnet-wait\n";
    ServerProcess first;
    std::string firstDb = "sqlite:" + dbDir.path() + "/first.db";
    ASSERT_TRUE(first.start({"--listen", "127.0.0.1:0", "--db", firstDb})) << first.error();
    play(first, "start\nseconds 2.5\nshoot 0\nshoot 1\nshoot 2\nshoot 0\n" + flush);
    first.terminate();
    std::vector<std::string> sentFirst = storedLines(*openStorage(firstDb, 1));
    // Without this check the test could pass for the wrong reason: if the first run sent nothing
    // and the second sent everything, the two together would still equal the log.
    ASSERT_FALSE(sentFirst.empty());

    // The second run talks to a server that has never seen this device: anything the game
    // sent again would show there.
    ServerProcess second;
    std::string secondDb = "sqlite:" + dbDir.path() + "/second.db";
    ASSERT_TRUE(second.start({"--listen", "127.0.0.1:0", "--db", secondDb})) << second.error();
    play(second, "start\nseconds 2.5\nshoot 3\n" + flush);
    second.terminate();
    std::vector<std::string> sentSecond = storedLines(*openStorage(secondDb, 1));
    ASSERT_FALSE(sentSecond.empty());

    std::vector<std::string> log = logLines();
    // Joined in the order of the runs, since the log is one file to which the second run appended.
    std::vector<std::string> sent = sentFirst;
    sent.insert(sent.end(), sentSecond.begin(), sentSecond.end());
    // Every line of the log once and in order: a line the second run sent again would be
    // on the second server as well as the first.
    EXPECT_EQ(sent, log);
}

// The log deleted between two runs while the preferences keep its offset: the new log starts
// again at 0, and its lines are stored beside the old log's, which stay as they were.
TEST_F(CollectorGameTest, ALogBegunAnewIsStoredBesideTheOldOne) {
    const std::string flush = "seconds 3\nnet-wait\nseconds 3\nnet-wait\nseconds 3\nnet-wait\n";
    ServerProcess server;
    std::string db = "sqlite:" + dbDir.path() + "/server.db";
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db})) << server.error();
    play(server, "start\nseconds 2.5\nshoot 0\nshoot 1\nshoot 2\nshoot 0\n" + flush);
    // The old log has to be read now, because the next step deletes it.
    std::vector<std::string> oldLog = logLines();
    ASSERT_FALSE(oldLog.empty());
    // Only the log goes. The rest of the data directory stays, so the second run starts with a
    // remembered offset that belongs to a file no longer there.
    std::filesystem::remove(data + "/events.log");
    play(server, "start\nseconds 2.5\nshoot 3\n" + flush);
    std::vector<std::string> newLog = logLines();
    ASSERT_FALSE(newLog.empty());
    server.terminate();

    // Groups the lines by the log they were stored under. Within a group the order of the events
    // is kept.
    std::map<std::string, std::vector<std::string>> byLog;
    openStorage(db, 1)->forEachEvent([&](const EventRecord& e) { byLog[e.log].push_back(e.line); });
    std::vector<std::vector<std::string>> stored;
    for (auto& [log, lines] : byLog)
        stored.push_back(lines);
    std::vector<std::vector<std::string>> logs{oldLog, newLog};
    // The groups come out sorted by log name, which says nothing about which log is older, so both
    // sides are sorted before comparing. Only the outer lists are sorted, and the lines inside
    // each log must still be in their original order.
    std::sort(stored.begin(), stored.end());
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(stored, logs);
}

// The banner sends no events of its own: its row comes from the network that filled it, beside
// the interstitials' rows from the game's events.
TEST_F(CollectorGameTest, TheReportHasTheBannerShownByTheGame) {
    const std::string flush = "seconds 3\nnet-wait\nseconds 3\nnet-wait\nseconds 3\nnet-wait\n";
    ServerProcess server;
    std::string db = "sqlite:" + dbDir.path() + "/server.db";
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", db})) << server.error();
    play(server, "start\nframes 1\nnet-wait\nseconds 4\nnet-wait\nshoot 0\n" + flush);
    server.terminate();
    json shipped;
    std::ifstream(std::string(KORRIMO_ASSET_DIR) + "/../config/settings.json") >> shipped;
    // The placement ids come from the same shipped file that play() uses, so the test follows when
    // the settings change.
    const std::string banner = shipped["ads"]["banner"], inter = shipped["ads"]["interstitial"];

    std::unique_ptr<Storage> s = openStorage(db, 1);
    ReportFigures f = reportFigures(*s);
    // Checked before at(), which would throw on a missing placement instead of giving a readable
    // failure.
    ASSERT_EQ(f.adsPerPlacement.count(banner), 1u);
    const auto& b = f.adsPerPlacement.at(banner);
    // No game event names the banner, so its figures have to come from the network's side: one
    // fill and one view.
    EXPECT_FALSE(b.sendsEvents());
    EXPECT_EQ(std::make_tuple(b.networkFormat, b.networkFills, b.networkViews),
              std::make_tuple("banner", 1, 1));
    ASSERT_EQ(f.adsPerPlacement.count(inter), 1u);
    // Only a lower limit, as the test is about the interstitial having a row from game events and
    // not about how often the game asks.
    EXPECT_GE(f.adsPerPlacement.at(inter).requests, 1);

    const std::string ads = table(reportHtml(f), "ads");
    // Requests, fill rate and revenue are dashes and not zeros, because nothing reported them for
    // the banner. The last cell names the source of the row.
    EXPECT_NE(ads.find("<tr><td>" + banner +
                       "</td><td>–</td><td>banner</td><td>–</td><td>1</td><td>–</td><td>1</td><td>1</td>"
                       "<td>–</td><td>house-ad network</td></tr>"),
              std::string::npos)
        << ads;
    EXPECT_NE(ads.find("<tr><td>" + inter + "</td>"), std::string::npos) << ads;
    EXPECT_NE(ads.find("<td>game events</td></tr>"), std::string::npos) << ads;
}

} // namespace
} // namespace km::server::test
