/*
 * Drives the leaderboard calls /lb/top, /lb/me and /lb/name through an Api object in the test's
 * own process, on SQLite and on Postgres, and then once through a server started as its own
 * process. A test logs a device in to get its cookie, posts a sealed JSON body and unseals the
 * answer to look at its data. Games do not arrive through the Api: the tests rank them straight on
 * the Boards object that the Api also points to, so the next call sees them.
 */
#include "Api.h"
#include "ServerHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace km::server::test {
namespace {

using nlohmann::json;

// 2027-01-06, a Wednesday.
constexpr int64_t NOW = 1799208000000;

class BoardsApiTest : public ::testing::TestWithParam<std::string> {
protected:
    BoardsApiTest() {
        settings.cipherKey = KEY;
        settings.cipherIv = IV;
        settings.sessionSecret = std::string(40, 's');
        settings.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
        seal(""); // installs the cipher
        std::string db = databaseUrl(GetParam(), dir);
        storage = openStorage(db, 2);
        boards = openBoards(db, settings);
        // The Api's clock stands still at NOW. The tests end their games at NOW too, so these fall
        // in the week the Api is asked about.
        api = std::make_unique<Api>(
            settings, *storage, RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
            [] { return NOW; }, boards.get());
    }
    // The device's player id and session cookie.
    std::pair<int64_t, std::string> login(const std::string& device) {
        ApiResponse r = api->handle(
            {"POST", "/lw/auth2", {}, seal(json{{"device_id", device}, {"country", "CN"}}.dump()), ""});
        // ASSERT macros need a function returning void, so a failed login is only recorded here
        // and the code goes on.
        EXPECT_EQ(r.status, 200) << r.body;
        int64_t user = json::parse(unseal(r.body))["data"]["user_id"];
        // Keeps the name=value part and drops the attributes: "a=b; Path=/" becomes "a=b". Without
        // a semicolon, find gives npos and the whole string stays.
        return {user, r.setCookie.substr(0, r.setCookie.find(';'))};
    }
    ApiResponse call(const std::string& path, const std::string& cookie, const std::string& body) {
        return api->handle({"POST", path, {{"Cookie", cookie}}, seal(body), ""});
    }
    // The sealed answer's data; null (and a failure) when the call did not succeed.
    static json data(const ApiResponse& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        // Leaves before unsealing, because a refusal carries plain JSON, not a sealed body.
        if (r.status != 200) return nullptr;
        json env = json::parse(unseal(r.body));
        EXPECT_EQ(env["code"], 200);
        return env["data"];
    }

    // Members are destroyed from the last to the first: api goes before the boards and storage it
    // was given by pointer and reference, and dir goes last, after the database is closed.
    TempDir dir;
    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Boards> boards;
    std::unique_ptr<Api> api;
};

TEST_P(BoardsApiTest, TopHoldsNToOneThroughAHundredInBoardOrder) {
    auto [me, cookie] = login("top-device");
    // 105 players, more than the 100 rows a call may return. The scores run from 0 to 490 and
    // repeat after 50 players, so there are ties throughout.
    for (int64_t user = 1000; user < 1105; ++user)
        boards->rank({user, user, 10 * (user % 50), NOW});
    struct Case {
        int64_t n;
        size_t rows;
    };
    // n is brought into the range 1 to 100 and not refused: 0 and -5 give one row, 101 gives 100.
    // The last value does not fit in 32 bits, so it would show a narrowing before the limit.
    for (Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{37, 37}, Case{100, 100}, Case{101, 100},
                   Case{1000000000000, 100}}) {
        json rows = data(call("/lb/top", cookie, json{{"board", "all"}, {"n", c.n}}.dump()));
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), c.rows) << c.n;
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_GE(rows[i - 1]["score"], rows[i]["score"]);
            // Tied rows share a rank, and the next lower score takes its position in the list:
            // 490, 490, 480 rank 1, 1, 3.
            EXPECT_EQ(rows[i]["rank"],
                      rows[i]["score"] == rows[i - 1]["score"] ? rows[i - 1]["rank"] : json(i + 1));
        }
        // Players 1049 and 1099 both have 490. 1049 leads because its game number, here equal to
        // the player id, is lower.
        EXPECT_EQ(rows[0], (json{{"rank", 1}, {"name", boards->name(1049)}, {"score", 490}}));
    }
}

TEST_P(BoardsApiTest, MeAnswersNullUntilThePlayerHasAGameAndShowsTheChosenName) {
    auto [me, cookie] = login("me-device");
    // Having no game is a normal answer with status 200, which data() checks.
    EXPECT_EQ(data(call("/lb/me", cookie, R"({"board":"week"})")),
              (json{{"rank", nullptr}, {"score", nullptr}, {"around", json::array()}}));
    boards->rank({1, me, 120, NOW});
    boards->rank({2, me + 1, 300, NOW});
    json name = data(call("/lb/name", cookie, "{}"));
    ASSERT_TRUE(name["name"].is_string());
    json week = data(call("/lb/me", cookie, R"({"board":"week"})"));
    EXPECT_EQ(week["rank"], 2);
    EXPECT_EQ(week["score"], 120);
    ASSERT_EQ(week["around"].size(), 2u);
    // Compares the whole object, so an added or missing field fails as well.
    EXPECT_EQ(week["around"][1], (json{{"rank", 2}, {"name", name["name"]}, {"score", 120}}));
    EXPECT_EQ(week["around"][0]["rank"], 1);
    json again = data(call("/lb/name", cookie, "{}"));
    EXPECT_NE(again["name"], name["name"]) << "the words are chosen again";
    // No game was ranked since the rename, so the row has to show the player's present name and
    // not one stored with the game.
    EXPECT_EQ(data(call("/lb/me", cookie, R"({"board":"all"})"))["around"][1]["name"], again["name"]);
}

TEST_P(BoardsApiTest, RefusesCallsWithoutASessionOrWithBodiesThatDoNotRead) {
    auto [me, cookie] = login("refused-device");
    struct Case {
        const char* path;
        std::string cookie, body;
        int status;
    };
    // 401 stands for no valid session, 404 for a board name that does not exist (the match is
    // case-sensitive), and 400 for a body with a missing field, a wrong type or no JSON object at
    // all.
    const Case cases[] = {
        {"/lb/top", "", R"({"board":"all","n":10})", 401},
        {"/lb/me", "km_session=1.2.3.forged", R"({"board":"all"})", 401},
        {"/lb/name", "", "{}", 401},
        {"/lb/top", cookie, R"({"board":"month","n":10})", 404},
        {"/lb/me", cookie, R"({"board":"All"})", 404},
        {"/lb/top", cookie, R"({"board":"all"})", 400},
        {"/lb/top", cookie, R"({"board":"all","n":"10"})", 400},
        {"/lb/top", cookie, R"({"board":"all","n":1.5})", 400},
        {"/lb/me", cookie, R"({"board":7})", 400},
        {"/lb/me", cookie, "[]", 400},
        {"/lb/name", cookie, "not json", 400},
    };
    for (const Case& c : cases) {
        ApiResponse r = call(c.path, c.cookie, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false)["code"], c.status) << "a plain envelope: " << r.body;
    }
    // This request has no cookie either, so 405 and not 401 shows that the method is checked
    // before the session.
    EXPECT_EQ(api->handle({"GET", "/lb/top", {}, "", ""}).status, 405);
    EXPECT_EQ(api->handle({"POST", "/lb/me", {{"Cookie", cookie}}, "not sealed", ""}).status, 400);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, BoardsApiTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, BoardsApiTest, ::testing::Values("Postgres"));

// The server as started from its command line answers the calls with its boards.
TEST(BoardsServerTest, TheServerAnswersTheBoardCalls) {
    TempDir dir;
    std::string settingsFile =
        writeSettings(dir, std::string(40, 'q'), "", R"("boards":{"time_zone":"Europe/Berlin"})");
    ServerProcess server;
    // Port 0 lets the system pick a free port, so server.url() is read only after the start.
    ASSERT_TRUE(server.start(
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db", "--settings", settingsFile}))
        << server.error();
    std::string cookie = loginCookie(server.url(), "process-device");
    ASSERT_FALSE(cookie.empty());
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie);
    Reply me = request("POST", server.url() + "/lb/me", seal(R"({"board":"all"})"), headers);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(json::parse(unseal(me.body))["data"]["rank"], nullptr);
    Reply name = request("POST", server.url() + "/lb/name", seal("{}"), headers);
    ASSERT_EQ(name.status, 200) << name.body;
    EXPECT_TRUE(json::parse(unseal(name.body))["data"]["name"].is_string());

    ServerProcess badZone;
    // Only the time zone differs from the settings that started the first server, so the refusal
    // comes from the zone.
    std::string bad =
        writeSettings(dir, std::string(40, 'q'), "", R"("boards":{"time_zone":"Nowhere/Land"})");
    EXPECT_FALSE(badZone.start(
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db", "--settings", bad}))
        << "a time zone without a zone file stops the start";
}

} // namespace
} // namespace km::server::test
