#include "sdk/EventUploader.h"

#include "engine/MemoryPrefs.h"
#include "net/FakeHttp.h"
#include "sdk/EventLog.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace km::test {
namespace {

using nlohmann::json;

class EventUploaderTest : public ::testing::Test {
protected:
    EventUploaderTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-upload-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        log = std::make_unique<EventLog>(dir + "/events.log");
        Http::install(&http);
        options.url = "http://127.0.0.1:1/collect/events";
        options.deviceId = "dev";
        prefs.setString(EventUploader::COOKIE_KEY, "km_session=signed");
    }
    ~EventUploaderTest() override {
        Http::install(nullptr);
        log.reset();
        std::filesystem::remove_all(dir);
    }
    std::unique_ptr<EventUploader> uploader() {
        return std::make_unique<EventUploader>(log->path(), options, prefs);
    }
    json lastBody() { return json::parse(*http.sent.back().request.body); }
    // The exchange's answer reaches the uploader on its next tick.
    void answer(int status, const std::string& body, EventUploader& u) {
        http.answer(http.sent.size() - 1, status, body);
        http.poll();
        u.tick(0.016, log->end());
    }
    // Past any pause, then the tick that looks at the log.
    void later(EventUploader& u) {
        u.tick(options.retrySeconds + options.idleSeconds, log->end());
        u.tick(0.016, log->end());
    }
    static std::string ack(uint64_t next) {
        return json{{"code", 200}, {"msg", "success"}, {"data", {{"next", next}}}}.dump();
    }

    std::string dir;
    std::unique_ptr<EventLog> log;
    FakeHttp http;
    MemoryPrefs prefs;
    EventUploader::Options options;
};

// The collector takes a log only under the login's session: nothing goes before there is one,
// and every batch carries it.
TEST_F(EventUploaderTest, NothingIsSentBeforeTheLoginGaveASession) {
    prefs.deleteKey(EventUploader::COOKIE_KEY);
    log->append(R"({"name":"a"})");
    auto u = uploader();
    u->tick(0.016, log->end());
    later(*u);
    EXPECT_TRUE(http.sent.empty());
    prefs.setString(EventUploader::COOKIE_KEY, "km_session=signed");
    later(*u);
    ASSERT_EQ(http.sent.size(), 1u);
    bool carried = false;
    for (const auto& [name, value] : http.sent[0].request.headers)
        carried |= name == "Cookie" && value == "km_session=signed";
    EXPECT_TRUE(carried);

    // A refused session is not tried again; the next login's is.
    answer(401, R"({"code":401})", *u);
    later(*u);
    EXPECT_EQ(http.sent.size(), 1u);
    prefs.setString(EventUploader::COOKIE_KEY, "km_session=renewed");
    later(*u);
    EXPECT_EQ(http.sent.size(), 2u);
}

// The log lost its tail after the collector acknowledged it (a power cut keeps the store's
// offset but not the log's pages): the collector holds other lines under those offsets, so
// what the log holds now goes as a stream of its own, from its start.
TEST_F(EventUploaderTest, ALogShorterThanTheAcknowledgedOffsetIsSentAsANewStream) {
    const std::string oldLog = EventLog::identity(log->path());
    ASSERT_FALSE(oldLog.empty());
    prefs.setString(EventUploader::LOG_KEY, oldLog);
    prefs.setString(EventUploader::OFFSET_KEY, "5000");
    log->append(R"({"name":"after the cut"})");
    auto u = uploader();
    u->tick(0.016, log->end());
    ASSERT_EQ(http.sent.size(), 1u);
    json body = lastBody();
    EXPECT_EQ(body["offset"], 0);
    EXPECT_EQ(body["lines"], (json{R"({"name":"after the cut"})"}));
    ASSERT_TRUE(body["log"].is_string());
    EXPECT_NE(body["log"], oldLog);
    EXPECT_EQ(body["log"], EventLog::identity(log->path()));
    answer(200, ack(log->end()), *u);
    EXPECT_EQ(u->acknowledged(), log->end());

    // After a restart it goes on in that stream.
    u = uploader();
    EXPECT_EQ(u->acknowledged(), log->end());
    log->append(R"({"name":"next"})");
    later(*u);
    ASSERT_EQ(http.sent.size(), 2u);
    EXPECT_EQ(lastBody()["log"], body["log"]);
    EXPECT_EQ(lastBody()["lines"], (json{R"({"name":"next"})"}));
}

TEST_F(EventUploaderTest, TheOffsetMovesOnlyOnAnAcknowledgementAndSurvivesARestart) {
    log->append(R"({"name":"a"})");
    log->append(R"({"name":"b \"quoted\""})");
    auto u = uploader();
    u->tick(0.016, log->end());
    ASSERT_EQ(http.sent.size(), 1u);
    EXPECT_EQ(http.sent[0].request.method, "POST");
    EXPECT_EQ(lastBody(), (json{{"device_id", "dev"},
                                {"log", EventLog::identity(log->path())},
                                {"offset", 0},
                                {"next", log->end()},
                                {"lines", {R"({"name":"a"})", R"({"name":"b \"quoted\""})"}}}));

    // No answer, a server error, an answer that does not read, an end past what was sent:
    // none moves the offset, and the same batch goes again after the pause.
    const std::pair<int, std::string> failures[] = {
        {0, ""},
        {500, R"({"code":500})"},
        {200, "not json"},
        {200, ack(log->end() + 1)},
    };
    for (const auto& [status, body] : failures) {
        answer(status, body, *u);
        EXPECT_EQ(u->acknowledged(), 0u) << status << body;
        size_t before = http.sent.size();
        u->tick(options.retrySeconds / 2, log->end());
        EXPECT_EQ(http.sent.size(), before) << "resent without a pause";
        u->tick(options.retrySeconds, log->end());
        u->tick(0.016, log->end());
        ASSERT_EQ(http.sent.size(), before + 1);
        EXPECT_EQ(lastBody()["offset"], 0);
    }
    uint64_t end = log->end();
    answer(200, ack(end), *u);
    EXPECT_EQ(u->acknowledged(), end);

    // A restart starts from the stored offset: nothing until a new line, then only that.
    u = uploader();
    size_t before = http.sent.size();
    later(*u);
    EXPECT_EQ(http.sent.size(), before);
    log->append(R"({"name":"c"})");
    later(*u);
    ASSERT_EQ(http.sent.size(), before + 1);
    EXPECT_EQ(lastBody()["offset"], end);
    EXPECT_EQ(lastBody()["lines"], (json{R"({"name":"c"})"}));
}

TEST_F(EventUploaderTest, ResentAndOversizedBatchesGoOnWithoutLosingLines) {
    options.batchBytes = 1024;
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
        lines.push_back(R"({"name":"event )" + std::to_string(i) + R"("})");
        log->append(lines.back());
    }
    auto u = uploader();
    u->tick(0.016, log->end());
    json first = lastBody();
    ASSERT_GT(first["lines"].size(), 2u);
    EXPECT_LT(first["lines"].size(), 40u);
    EXPECT_LE(http.sent.back().request.body->size(), options.batchBytes);

    // The server already held a shorter batch at this offset (one line): go on from its end.
    uint64_t second = lines[0].size() + 1;
    answer(200, ack(second), *u);
    EXPECT_EQ(u->acknowledged(), second);
    u->tick(0.016, log->end());
    EXPECT_EQ(lastBody()["offset"], second);
    EXPECT_EQ(lastBody()["lines"][0], lines[1]);

    // Too large for this server: a smaller batch from the same offset.
    size_t sent = lastBody()["lines"].size();
    answer(413, "", *u);
    u->tick(0.016, log->end());
    EXPECT_EQ(lastBody()["offset"], second);
    EXPECT_LT(lastBody()["lines"].size(), sent);
    EXPECT_GT(lastBody()["lines"].size(), 0u);
}

TEST_F(EventUploaderTest, ALineNoBatchCanHoldIsSentAloneAndPassedOverOnlyWhenRefused) {
    options.batchBytes = 1024;
    std::string huge = R"({"name":")" + std::string(4000, 'x') + R"("})";
    log->append(huge);
    uint64_t afterHuge = log->end();
    log->append(R"({"name":"small"})");
    auto u = uploader();
    u->tick(0.016, log->end());
    EXPECT_EQ(lastBody()["lines"], (json{huge}));
    answer(0, "", *u); // no network: kept
    EXPECT_EQ(u->acknowledged(), 0u);
    later(*u);
    EXPECT_EQ(lastBody()["lines"], (json{huge}));
    answer(413, "", *u);
    EXPECT_EQ(u->acknowledged(), afterHuge);
    u->tick(0.016, log->end());
    EXPECT_EQ(lastBody()["offset"], afterHuge);
    EXPECT_EQ(lastBody()["lines"], (json{R"({"name":"small"})"}));
}

} // namespace
} // namespace km::test
