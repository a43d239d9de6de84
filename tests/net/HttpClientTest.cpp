/*
 * Drives HttpClient through a transport that is answered by hand. A test starts a request with a
 * callback that records into an Outcome, inspects what was sent, supplies an answer and runs
 * frames until the client has handled it. The cases cover how the server address is chosen, how
 * GET and POST read their answers and report failures, how the session cookie is stored and sent,
 * and what becomes of requests when the client goes.
 */
#include "engine/UiAsset.h"
#include "net/NetFixture.h"
#include "net/ServerRecords.h"

#include <gtest/gtest.h>

#include <sstream>

namespace km::test {
namespace {

// The count separates a callback that reported failure, one call, from one that was not called at
// all; success is false in both.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::optional<ConfigInfo> data;
};

class HttpClientTest : public NetTest {
protected:
    // The callback holds a reference, so the Outcome has to outlive the frames in which an answer
    // may be delivered.
    HttpClient::Callback<ConfigInfo> recordInto(Outcome& o) {
        return [&o](bool ok, std::optional<ConfigInfo> data) {
            ++o.calls;
            o.success = ok;
            o.data = std::move(data);
        };
    }
    // Starts the request, answers it and runs the frames that deliver the answer.
    void answerFirst(int status, const std::string& body, HttpHeaders headers = {}) {
        // The answer goes to index 0, so a test that sends again must clear http.sent first. A
        // failure here returns from this helper only, not from the test.
        ASSERT_EQ(http.sent.size(), 1u);
        frames(3);
        http.answer(0, status, body, std::move(headers));
        // The transport marks the exchange done at its next poll, and the client has to see that
        // before it calls back.
        frames(2);
    }
};

// Base and path are joined by exactly one slash, whether the base ends with it, the path begins
// with it or neither has one.
TEST_F(HttpClientTest, CheckUrlJoinsPathsToTheSelectedBase) {
    struct Case {
        ServerType type;
        std::string base;
        std::string url;
        std::string want;
    } cases[] = {
        {ServerType::DEBUG, "http://127.0.0.1:9", "lw/auth2", "http://127.0.0.1:9/lw/auth2"},
        {ServerType::DEBUG, "http://127.0.0.1:9", "/lw/auth2", "http://127.0.0.1:9/lw/auth2"},
        {ServerType::DEBUG, "http://127.0.0.1:9/", "lw/auth2", "http://127.0.0.1:9/lw/auth2"},
        {ServerType::RELEASE, "", "lw/auth2", "https://release.example/lw/auth2"},
        {ServerType::DEBUG, "", "lw/http/x", "lw/http/x"}, // "http" anywhere: taken as absolute
        {ServerType::DEBUG, "", "https://other.example/a", "https://other.example/a"},
    };
    for (const Case& c : cases) {
        Settings s = Settings::get();
        // An empty base leaves the value of the case before. The cases that do so either use the
        // release server or pass a url taken as absolute, so the value does not reach the result.
        if (!c.base.empty()) s.baseUrlTest = c.base;
        Settings::install(s);
        client().mServerType = c.type;
        EXPECT_EQ(client().checkUrl(c.url), c.want) << c.url << " on " << c.base;
    }
}

TEST_F(HttpClientTest, AClientPlacedInTheSceneKeepsItsServerTypeOverTheSettings) {
    struct Case {
        // The placed number is the component's ServerType field, 0 for the test server and 1 for
        // release. The first two rows set it against the setting, and the placed value wins.
        const char* setting;
        int placed;
        const char* want;
    } cases[] = {{"test", 1, "https://release.example"},
                 {"release", 0, "http://127.0.0.1:9"},
                 {"release", 1, "https://release.example"}};
    // Lets the scene text below create the component by its type name.
    BehaviourRegistry::add<HttpClient>("HttpClient");
    for (const Case& c : cases) {
        Settings s = Settings::get();
        s.serverType = c.setting;
        Settings::install(s);
        // The previous round's client has to go, with a frame for the removal, so that the placed
        // one becomes the client in use.
        if (HttpClient* old = HttpClient::Existing()) old->gameObject().destroy();
        frames(1);
        GameObject* o = UiAssets::instantiateText(
            R"({"name": "HttpClient", "components": [{"type": "HttpClient", "fields": {"ServerType": )" +
            std::to_string(c.placed) + "}}]}");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(client().BaseUrl(), c.want) << c.setting << " placed " << c.placed;
        // client() must return the placed component and not make a second one.
        EXPECT_EQ(&client(), o->getComponent<HttpClient>());
    }
}

// Only "release" selects the release server; a word that is not known falls to the test server.
TEST_F(HttpClientTest, TheDeploymentSettingPicksTheServerOfAClientMadeOnFirstUse) {
    for (const char* type : {"test", "release", "anything"}) {
        Settings s = Settings::get();
        s.serverType = type;
        Settings::install(s);
        // The setting is read when a client is made, so the existing one is removed and the next
        // client() call creates a new one.
        if (HttpClient* old = HttpClient::Existing()) old->gameObject().destroy();
        frames(1);
        EXPECT_EQ(client().BaseUrl(),
                  std::string(type) == "release" ? "https://release.example" : "http://127.0.0.1:9")
            << type;
    }
}

// The HTTP status is judged first: anything but 200 reports failure, even with a good envelope,
// and so does a code of 500 inside the envelope. A 200 answer that cannot be read as an envelope
// is logged, and the callback is not called.
TEST_F(HttpClientTest, GetAnswersAreReadFromTheEnvelope) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int calls;
        bool success;
        const char* logLine; // expected among the lines, or null
    } cases[] = {
        {"success", 200, R"({"msg":"ok","code":200,"data":{"red_dialog_show":"7","close_dialog":"2"}})", 1,
         true, nullptr},
        {"code 500", 200, R"({"msg":"boom","code":500,"data":null})", 1, false,
         "get请求:http://127.0.0.1:9/api/block/config>>错误:500>>message:boom"},
        {"404 with a good body", 404, R"({"msg":"ok","code":200,"data":{}})", 1, false, nullptr},
        {"201 is not 200", 201, R"({"msg":"ok","code":200,"data":{}})", 1, false, nullptr},
        {"no answer", 0, "", 1, false, nullptr},
        {"not JSON", 200, "<html>", 0, false, "get请求:http://127.0.0.1:9/api/block/config>>解析错误"},
        {"bare record is no envelope", 200, R"({"red_dialog_show":"7"})", 0, false,
         "get请求:http://127.0.0.1:9/api/block/config>>解析错误"},
        {"wrong member type", 200, R"({"msg":"ok","code":200,"data":{"red_dialog_show":7.5}})", 0, false,
         "get请求:http://127.0.0.1:9/api/block/config>>解析错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // answerFirst expects a single request, and the log checks must not match lines from an
        // earlier case.
        http.sent.clear();
        log.lines.clear();
        Outcome o;
        client().GET<ConfigInfo>("api/block/config", recordInto(o));
        // Logged when the request is sent, before there is an answer.
        EXPECT_TRUE(logged("http>>get请求:http://127.0.0.1:9/api/block/config"));
        EXPECT_EQ(http.sent[0].request.method, "GET");
        EXPECT_TRUE(http.sent[0].request.headers.empty());
        EXPECT_FALSE(http.sent[0].request.body);
        answerFirst(c.status, c.body);
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.data.has_value(), c.success);
        EXPECT_TRUE(logged("responseCode:" + std::to_string(c.status)));
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine));
        }
        if (c.success) {
            EXPECT_EQ(o.data->red_dialog_show, "7");
        }
    }
}

// POST tries the envelope first, logs a line when that fails and tries the body as a bare record.
// If that fails too it logs a second line and, unlike GET, still calls back with failure.
TEST_F(HttpClientTest, PostFallsBackToABareRecordAndGivesUpSilentlyOnARejectedDecipher) {
    struct Case {
        const char* name;
        std::string body;
        bool decipherFails;
        int calls;
        bool success;
        std::vector<const char*> lines;
    } cases[] = {
        {"envelope", R"({"msg":"ok","code":200,"data":{"red_dialog_show":"9"}})", false, 1, true, {}},
        {"bare record",
         R"({"red_dialog_show":"9","close_dialog":"3"})",
         false,
         1,
         true,
         {"POST请求:http://127.0.0.1:9/p>>解析错误>>>去干后台"}},
        {"neither",
         "[1,2]",
         false,
         1,
         false,
         {"POST请求:http://127.0.0.1:9/p>>解析错误>>>去干后台",
          "POST请求:http://127.0.0.1:9/p>>彻底解析错误"}},
        {"decipher rejects", "whatever", true, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.sent.clear();
        log.lines.clear();
        Outcome o;
        bool failDecipher = c.decipherFails;
        // The last argument is applied to the answer's text before it is parsed. When it throws,
        // the request ends with no callback.
        client().POST<ConfigInfo>("/p", recordInto(o), std::string("body"), std::nullopt,
                                  [failDecipher](const std::string& t) {
                                      if (failDecipher) throw std::runtime_error("bad");
                                      return t;
                                  });
        answerFirst(200, c.body);
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_EQ(o.success, c.success);
        for (const char* line : c.lines)
            EXPECT_TRUE(logged(line)) << line;
        if (c.success) {
            EXPECT_EQ(o.data->red_dialog_show, "9");
        }
        if (c.decipherFails) {
            // The line that would show the returned text is not written when deciphering failed.
            EXPECT_EQ(linesContaining("返回值"), 0u);
        }
    }
}

TEST_F(HttpClientTest, PutSendsBodyHeadersInOrderAndTheStoredSession) {
    prefs.setString(HttpClient::KEY_COOKIE, "km_session=abc");
    Outcome o;
    // Names out of alphabetical order, so a container that sorts them would be noticed.
    HttpHeaders headers = {{"z-last", "1"}, {"a-first", "2"}, {"m-mid", "3"}};
    client().PUT<ConfigInfo>("lw/user/info", recordInto(o), std::string("payload"), headers, nullptr);
    ASSERT_EQ(http.sent.size(), 1u);
    const HttpRequest& r = http.sent[0].request;
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.url, "http://127.0.0.1:9/lw/user/info");
    EXPECT_EQ(*r.body, "payload");
    EXPECT_EQ(r.timeoutSeconds, 10);
    // The stored session follows the caller's headers, under the name Set-Cookie, and is sent
    // exactly as it was stored.
    HttpHeaders want = headers;
    want.emplace_back("Set-Cookie", "km_session=abc");
    EXPECT_EQ(r.headers, want);
    EXPECT_TRUE(logged("http>>PUT请求:http://127.0.0.1:9/lw/user/info"));
}

TEST_F(HttpClientTest, ASessionHandedOutIsKeptAsItsCookiePair) {
    Outcome o;
    client().POST<ConfigInfo>("lw/auth2", recordInto(o), std::string("x"));
    // The header name is in lower case and must still be recognised. The part before the first
    // semicolon is stored, so the age, path and HttpOnly attributes are dropped.
    answerFirst(200, R"({"msg":"ok","code":200,"data":{}})",
                {{"set-cookie", "km_session=v1.sig; Max-Age=600; Path=/; HttpOnly"}});
    EXPECT_EQ(prefs.getString(HttpClient::KEY_COOKIE), "km_session=v1.sig");

    // A failed answer's header is not taken.
    http.sent.clear();
    // The earlier session has to survive a 500, although this answer carries a well-formed pair.
    client().POST<ConfigInfo>("lw/auth2", recordInto(o), std::string("x"));
    answerFirst(500, "", {{"Set-Cookie", "km_session=other"}});
    EXPECT_EQ(prefs.getString(HttpClient::KEY_COOKIE), "km_session=v1.sig");

    // Nor a header that holds no name=value pair.
    for (const char* header : {"HttpOnly", "; Path=/", "=orphan; Path=/", " =x", ""}) {
        // These answers succeed, so the header alone decides. One has no equals sign, three have
        // an empty or blank name before the first semicolon or equals sign, and the last is empty.
        // "; Path=/" is refused although a pair follows, since only the first part counts.
        http.sent.clear();
        client().POST<ConfigInfo>("lw/auth2", recordInto(o), std::string("x"));
        answerFirst(200, R"({"msg":"ok","code":200,"data":{}})", {{"Set-Cookie", header}});
        EXPECT_EQ(prefs.getString(HttpClient::KEY_COOKIE), "km_session=v1.sig") << "'" << header << "'";
    }
}

TEST_F(HttpClientTest, RequestsFinishInAnyOrderAndDieWithTheClient) {
    Outcome first, second;
    client().GET<ConfigInfo>("a", recordInto(first));
    client().GET<ConfigInfo>("b", recordInto(second));
    frames(1);
    // Answers the second request while the first is still open; each callback must get its own
    // answer.
    http.answer(1, 200, R"({"msg":"","code":200,"data":{"red_dialog_show":"2"}})");
    frames(2);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 0);
    // The first request is still unanswered when its client is destroyed. The transport still
    // holds the exchange, so the late answer is accepted, but the callback must not run.
    client().gameObject().destroy();
    frames(1);
    http.answer(0, 200, R"({"msg":"","code":200,"data":{}})");
    frames(2);
    EXPECT_EQ(first.calls, 0);
}

} // namespace
} // namespace km::test
