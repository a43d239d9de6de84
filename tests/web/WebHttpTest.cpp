/*
 * Checks the HTTP transport that runs on a page's fetch, with a table standing in for the page.
 * send() starts a fetch under an id and returns an exchange; the test puts an answer in the table
 * under that id, and poll() takes it out and completes the exchange. Destroying the transport
 * cancels what is still running.
 */
#include "engine/web/WebHttp.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace km {
namespace {

// The page's fetch as a table: what was started, and answers the test lets arrive.
class FakeFetch : public FetchApi {
public:
    // Entries are never removed, so the size of started counts every fetch begun, finished or not.
    void start(int id, const HttpRequest& request) override { started[id] = request; }
    // Hands each answer out once, and nullopt while there is none.
    std::optional<HttpResponse> take(int id) override {
        auto it = arrived.find(id);
        if (it == arrived.end()) return std::nullopt;
        HttpResponse r = it->second;
        arrived.erase(it);
        return r;
    }
    void cancel(int id) override { cancelled.insert(id); }

    std::map<int, HttpRequest> started;
    std::map<int, HttpResponse> arrived;
    std::set<int> cancelled;
};

TEST(WebHttpTest, AnswersReachTheirExchangeOnlyOnAPollAfterTheyArrive) {
    FakeFetch fetch;
    WebHttp http(fetch);
    auto login = http.send({"POST", "http://127.0.0.1:8480/lw/auth2", {}, std::string("sealed"), 10});
    auto config = http.send({"GET", "https://example.test/api/block/config", {}, std::nullopt, 10});
    ASSERT_EQ(fetch.started.size(), 2u);
    EXPECT_EQ(http.inFlight(), 2u);
    // The map is sorted by id, so this takes ids to grow with each send.
    int loginId = fetch.started.begin()->first;
    int configId = std::next(fetch.started.begin())->first;
    EXPECT_EQ(fetch.started[loginId].body, std::optional<std::string>("sealed"));

    http.poll();
    EXPECT_FALSE(login->done);
    HttpResponse answer;
    answer.status = 200;
    answer.body = "ok";
    answer.headers = {{"content-type", "application/json"}};
    // The second request is answered first, to show that answers are matched by id and not by
    // order.
    fetch.arrived[configId] = answer;
    EXPECT_FALSE(config->done) << "an answer waits for the frame's poll";
    http.poll();
    EXPECT_TRUE(config->done);
    EXPECT_EQ(config->response.body, "ok");
    // Stored as "content-type", so the lookup ignores case.
    ASSERT_NE(config->response.header("Content-Type"), nullptr);
    EXPECT_FALSE(login->done);
    EXPECT_EQ(http.inFlight(), 1u);

    fetch.arrived[loginId] = HttpResponse{}; // no answer came: status 0
    http.poll();
    // A failed fetch still completes its exchange; status 0 tells it apart from an answer.
    EXPECT_TRUE(login->done);
    EXPECT_EQ(login->response.status, 0);
    EXPECT_EQ(http.inFlight(), 0u);
}

TEST(WebHttpTest, CookieHeadersStayBehindAndOtherSchemesFailAtOnce) {
    FakeFetch fetch;
    WebHttp http(fetch);
    http.send({"PUT",
               "http://127.0.0.1:8480/lw/user/info",
               {{"lang", "cn"},
                {"Set-Cookie", "km_session=1.2.3"},
                {"iv", "1"},
                {"COOKIE", "a=b"},
                {"Pkg-Name", "x"}},
               std::string("b"),
               10});
    ASSERT_EQ(fetch.started.size(), 1u);
    HttpHeaders expected = {{"lang", "cn"}, {"iv", "1"}, {"Pkg-Name", "x"}};
    // Cookie headers are dropped whatever their case, and the rest keep their order and spelling.
    EXPECT_EQ(fetch.started.begin()->second.headers, expected);

    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/y", "/lw/auth2"}) {
        auto exchange = http.send({"GET", url, {}, std::nullopt, 10});
        // Done on return, with no poll; the last of these has no scheme at all.
        EXPECT_TRUE(exchange->done) << url;
        EXPECT_EQ(exchange->response.status, 0) << url;
    }
    EXPECT_EQ(fetch.started.size(), 1u);
}

TEST(WebHttpTest, FetchesStillRunningAreAbortedWithTheTransport) {
    FakeFetch fetch;
    int running = 0;
    {
        WebHttp http(fetch);
        http.send({"GET", "http://a/1", {}, std::nullopt, 10});
        http.send({"GET", "http://a/2", {}, std::nullopt, 10});
        // Only the first fetch gets an answer, so the poll finishes it and the second is left
        // running.
        fetch.arrived[fetch.started.begin()->first] = HttpResponse{};
        running = std::next(fetch.started.begin())->first;
        http.poll();
        EXPECT_TRUE(fetch.cancelled.empty());
    }
    // The finished fetch must not be cancelled as well.
    EXPECT_EQ(fetch.cancelled, std::set<int>{running});
}

} // namespace
} // namespace km
