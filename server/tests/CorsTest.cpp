/*
 * Checks how the server answers browser requests that come from a web page of another origin. Most
 * tests build an Api in memory with one configured page origin and pass requests straight to its
 * handler, then look at the status and the Access-Control headers. A derived fixture repeats this
 * with no origin configured, and a separate test covers which origin strings are accepted as a
 * setting. The last test starts a real server process, to show that the headers survive HTTP and
 * that a bad origin prevents the start.
 */
#include "Cors.h"
#include "Api.h"
#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace km::server::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The one origin the server is configured with. It has no trailing slash, since a browser's Origin
// header has none and the comparison is exact.
constexpr const char* PAGE = "http://127.0.0.1:8080";

// Returns the first match, with the name compared in exact case. A missing header gives an empty
// string, so the tests use "" for "not sent".
std::string headerOf(const Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

// Matches by prefix, so a header of this family that no test names is noticed too. Vary does not
// count.
bool anyCorsHeader(const Headers& headers) {
    for (const auto& [key, value] : headers)
        if (key.rfind("Access-Control-", 0) == 0) return true;
    return false;
}

// Members are destroyed in reverse order: the api goes before the storage it was built on, and the
// directory goes last, after the database in it is closed.
class CorsTest : public ::testing::Test {
protected:
    // The origin is a parameter so that a derived fixture can leave it empty. It has to be in the
    // settings before the Api is built from them.
    explicit CorsTest(std::string origin = PAGE) {
        settings.cipherKey = KEY;
        settings.cipherIv = IV;
        settings.sessionSecret = std::string(40, 's');
        settings.corsOrigin = std::move(origin);
        seal(""); // installs the cipher
        storage = openStorage(databaseUrl("Sqlite", dir), 1);
        // The clock is a fixed value, so no answer depends on when the test runs.
        api = std::make_unique<Api>(settings, *storage,
                                    RewardChain::load(std::string(KORRIMO_ASSET_DIR) + "/file/number.json"),
                                    [] { return int64_t(1'800'000'000'000); });
    }
    // Calls the handler directly, without a socket. No body is sent, which is why the login
    // further down is answered with 400.
    ApiResponse call(const std::string& method, const std::string& target, Headers headers) {
        return api->handle({method, target, std::move(headers), "", ""});
    }
    // What a browser sends ahead of the real request. The header names are in a different order
    // from the expected answer, so an answer that merely echoed them would fail.
    static Headers preflightFrom(const std::string& origin, const std::string& method) {
        return {{"Origin", origin},
                {"Access-Control-Request-Method", method},
                {"Access-Control-Request-Headers", "content-type,iv,lang,pkg-name"}};
    }

    TempDir dir;
    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Api> api;
};

TEST_F(CorsTest, PreflightFromThePageNamesExactlyTheRoutesMethodAndTheGamesHeaders) {
    const std::pair<const char*, const char*> routes[] = {{"/lw/auth2", "POST"},
                                                          {"/api/block/config", "GET"},
                                                          {"/lw/user/info", "PUT"},
                                                          {"/collect/events", "POST"}};
    // Each route is asked for with its own method, and the answer must name that one alone, not a
    // general list.
    for (const auto& [path, method] : routes) {
        ApiResponse r = call("OPTIONS", path, preflightFrom(PAGE, method));
        EXPECT_EQ(r.status, 204) << path;
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Origin"), PAGE) << path;
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Methods"), method) << path;
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Headers"), "lang, iv, pkg-name, content-type");
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Credentials"), "true") << path;
        EXPECT_EQ(headerOf(r.headers, "Vary"), "Origin") << path;
        EXPECT_TRUE(r.body.empty()) << path;
        // headerOf() stops at the first match and would miss a repeated header, so the total is
        // checked as well.
        EXPECT_EQ(r.headers.size(), 6u) << path << ": each header once";
    }
    // Asked for another method, the answer still names only the route's own.
    ApiResponse other = call("OPTIONS", "/lw/auth2", preflightFrom(PAGE, "DELETE"));
    EXPECT_EQ(headerOf(other.headers, "Access-Control-Allow-Methods"), "POST");
}

// An origin must match completely: another port or a trailing slash is already a different one.
// Such a preflight is treated like any method the route does not have, with 405, or 404 if the
// path is unknown. An ordinary GET still gets its 200, because it is the browser that withholds an
// answer without these headers from the page.
TEST_F(CorsTest, OtherOriginsAndPlainRequestsGetNoCorsHeaders) {
    const struct {
        const char* what;
        const char* method;
        const char* path;
        Headers headers;
        int status;
    } cases[] = {
        {"preflight from another origin", "OPTIONS", "/lw/auth2",
         preflightFrom("http://evil.example", "POST"), 405},
        {"preflight from another port", "OPTIONS", "/lw/auth2",
         preflightFrom("http://127.0.0.1:8081", "POST"), 405},
        {"origin with a trailing slash", "OPTIONS", "/lw/auth2",
         preflightFrom(std::string(PAGE) + "/", "POST"), 405},
        {"preflight of an unknown path", "OPTIONS", "/lw/auth3", preflightFrom("http://evil.example", "POST"),
         404},
        {"request from another origin", "GET", "/api/block/config", {{"Origin", "http://evil.example"}}, 200},
        {"request with no origin", "GET", "/api/block/config", {}, 200},
    };
    for (const auto& c : cases) {
        ApiResponse r = call(c.method, c.path, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_FALSE(anyCorsHeader(r.headers)) << c.what;
    }
}

// Errors need the headers as much as successes, otherwise the page's script could not read the
// status. The cases cover a good answer, a missing body, a missing session, a wrong method and an
// unknown path.
TEST_F(CorsTest, AnswersToThePageCarryItsOriginAndCredentials) {
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {{"GET", "/api/block/config", 200},
                 {"POST", "/lw/auth2", 400},
                 {"PUT", "/lw/user/info", 401},
                 {"GET", "/lw/auth2", 405},
                 {"GET", "/nowhere", 404}};
    for (const auto& c : cases) {
        // The name is in lower case here and capitalised in the preflights, so the lookup must
        // ignore case.
        ApiResponse r = call(c.method, c.path, {{"origin", PAGE}});
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Origin"), PAGE) << c.path;
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Credentials"), "true") << c.path;
        // The list of methods belongs to the preflight answer and must not appear on ordinary
        // ones.
        EXPECT_EQ(headerOf(r.headers, "Access-Control-Allow-Methods"), "") << c.path;
    }
}

// The same Api with an empty origin, which turns the whole feature off.
class CorsOffTest : public CorsTest {
protected:
    CorsOffTest() : CorsTest("") {}
};

TEST_F(CorsOffTest, NoOriginConfiguredAnswersNoPreflightAndAddsNothing) {
    ApiResponse pre = call("OPTIONS", "/lw/auth2", preflightFrom(PAGE, "POST"));
    EXPECT_EQ(pre.status, 405);
    // Here the list must be completely empty, so not even Vary may be added.
    EXPECT_TRUE(pre.headers.empty());
    EXPECT_TRUE(call("GET", "/api/block/config", {{"Origin", PAGE}}).headers.empty());
}

// checkOrigin() returns an empty string for a valid origin and a message otherwise. An empty
// origin is valid because it means "off".
TEST(CorsOriginTest, OnlyASchemeHostAndPortNameAPage) {
    for (const char* good :
         {"", "http://127.0.0.1:8080", "https://play.korrimo.example", "http://localhost:1"})
        EXPECT_EQ(Cors::checkOrigin(good), "") << good;
    // Among these are ports just outside 1 to 65535, a port with a letter, a path or a lone slash
    // after the host, and the special values "*" and "null". A capital in the host is refused too:
    // browsers send it in lower case, so it could never match.
    for (const char* bad : {"127.0.0.1:8080", "ftp://x", "http://", "http://127.0.0.1:8080/", "http://a/b",
                            "http://Example.com", "http://x:0", "http://x:65536", "http://x:", "http://x:8a",
                            "*", "null", "http://a b"})
        EXPECT_NE(Cors::checkOrigin(bad), "") << bad;
}

TEST(CorsServerTest, ThePreflightCrossesTheWireAndABadOriginStopsTheStart) {
    TempDir dir;
    // Writes a complete settings file around the given origin. Each call overwrites the same file,
    // so a server must have been started with it before the next call.
    auto settingsWith = [&](const std::string& origin) {
        std::string path = dir.path() + "/cors.json";
        std::ofstream(path) << R"({"cipher":{"key":")" << KEY << R"(","iv":")" << IV << R"("},)"
                            << R"("session":{"secret":")" << std::string(40, 'c') << R"("},)"
                            << R"("cors":{"origin":")" << origin << R"("},"limits":{"threads":1}})";
        return path;
    };
    {
        // The trailing slash makes the origin invalid, and the start has to fail instead of
        // running with a value that matches no page. The block ends this process before the next
        // one uses the same database path.
        ServerProcess refused;
        EXPECT_FALSE(refused.start({"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/c.db",
                                    "--settings", settingsWith("http://127.0.0.1:8080/")}));
    }
    ServerProcess server;
    ASSERT_TRUE(server.start({"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/c.db",
                              "--settings", settingsWith(PAGE)}))
        << server.error();
    // Asks for no extra headers, unlike preflightFrom(), and must still be answered in full.
    Reply pre = request("OPTIONS", server.url() + "/lw/auth2", "",
                        {{"Origin", PAGE}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), PAGE);
    EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(pre.header("Access-Control-Allow-Credentials"), "true");
    // Another origin gets its normal answer over the wire as well, only without the header that
    // would let its page read it.
    Reply other = request("GET", server.url() + "/api/block/config", "", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "");
}

} // namespace
} // namespace km::server::test
