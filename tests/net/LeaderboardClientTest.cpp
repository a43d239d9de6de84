/*
 * Plays the leaderboard server to LeaderboardClient over the fake transport. Two things outlive
 * the client in prefs, the ticket for a coming game and the queue of finished games; the tests
 * drop the client with restart() to prove it. Reads for the panel carry an ask number that comes
 * back to the listener with the answer, or with null when there is none. A test calls the client,
 * answers the request by its index in http.sent, and runs frames before it looks at the result.
 */
#include "net/LeaderboardClient.h"
#include "net/AesCbcUtil.h"
#include "net/NetFixture.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

// data is inserted as raw JSON, so "null" gives a null value and a string needs its own quotes.
std::string sealedData(const std::string& data) {
    return AesCbcUtil::Encrypt(R"({"msg":"success","code":200,"data":)" + data + "}");
}

// Keeps the last answer of each kind with the ask it came with.
struct Heard : LeaderboardListener {
    // An empty optional is itself an answer, meaning that nothing readable came back; only the
    // counter tells it from no answer at all.
    void onTop(uint64_t ask, const std::optional<std::vector<BoardRow>>& r) override {
        topAsk = ask;
        rows = r;
        ++answers;
    }
    void onStanding(uint64_t ask, const std::optional<BoardStanding>& s) override {
        meAsk = ask;
        standing = s;
        ++answers;
    }
    void onName(uint64_t ask, const std::optional<std::string>& n) override {
        nameAsk = ask;
        name = n;
        ++answers;
    }
    // These start at 0 and the tests ask with other numbers, so a 0 left here means that the
    // listener was not called.
    uint64_t topAsk = 0, meAsk = 0, nameAsk = 0;
    // One count for all three kinds, so that a test can show no further answer of another kind
    // arrived.
    int answers = 0;
    std::optional<std::vector<BoardRow>> rows;
    std::optional<BoardStanding> standing;
    std::optional<std::string> name;
};

class LeaderboardClientTest : public NetTest {
protected:
    // The client is a singleton, so it is reset before its listener is set; the other way round,
    // the reset could take the listener with it. The cookie gives the requests a session without a
    // login.
    LeaderboardClientTest() {
        LeaderboardClient::ResetForTests();
        prefs.setString(HttpClient::KEY_COOKIE, "km_session=s1");
        LeaderboardClient::Instance().setListener(&heard);
    }
    // A destructor's body runs before the members and the base are destroyed, so the client is
    // reset while heard, prefs and the transport still exist.
    ~LeaderboardClientTest() override { LeaderboardClient::ResetForTests(); }

    LeaderboardClient& lb() { return LeaderboardClient::Instance(); }
    // The requests sent to that path, in order.
    std::vector<const HttpRequest*> sentTo(const std::string& path) const {
        // The pointers lead into http.sent and are good only until it is cleared or a new request
        // is added, so callers fetch them anew for each check.
        std::vector<const HttpRequest*> out;
        for (const auto& s : http.sent)
            if (s.request.url == std::string("http://127.0.0.1:9") + path) out.push_back(&s.request);
        return out;
    }
    // The result is an index into http.sent over all paths, which is what http.answer() needs; a
    // position in the sentTo() list would be wrong as soon as another path had been used. Testing
    // i-- > 0 lets the unsigned index stop at 0 without wrapping inside the loop.
    size_t indexOfLast(const std::string& path) const {
        for (size_t i = http.sent.size(); i-- > 0;)
            if (http.sent[i].request.url == std::string("http://127.0.0.1:9") + path) return i;
        ADD_FAILURE() << "nothing sent to " << path;
        return 0;
    }
    // Counts 60 frames to the second and adds one, so that a wait ending exactly on the boundary
    // has passed: 2 seconds run 121 frames.
    void seconds(double s) { frames(int(s * 60) + 1); }
    // A new process: the client remembers only what the store holds.
    void restart() { LeaderboardClient::ResetForTests(); }

    const GameSubmission game{"t-1.sig", 1234, "S0,S1,S2"};
    Heard heard;
};

TEST_F(LeaderboardClientTest, ATicketIsFetchedOnceKeptAcrossARestartAndHandedOverOnce) {
    lb().prefetchTicket();
    lb().prefetchTicket(); // one on its way already
    ASSERT_EQ(sentTo("/lb/ticket").size(), 1u);
    const HttpRequest& r = *sentTo("/lb/ticket")[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(AesCbcUtil::Decipher(*r.body), "{}");
    // The session comes from the cookie that the fixture put in the store.
    EXPECT_NE(std::find(r.headers.begin(), r.headers.end(),
                        std::pair<std::string, std::string>("Cookie", "km_session=s1")),
              r.headers.end());
    // 4294967295 is 2^32 - 1, the largest seed accepted. It travels as a string and is handed on
    // as one.
    http.answer(0, 200, sealedData(R"({"ticket":"t-9.abc","seed":"4294967295"})"));
    frames(2);

    lb().prefetchTicket(); // one in hand
    EXPECT_EQ(sentTo("/lb/ticket").size(), 1u);
    // The first restart shows that the ticket was stored on arrival; the second, after it was
    // taken, shows that taking it also removed it from the store.
    restart();
    std::optional<GameTicket> ticket = lb().takeTicket();
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->id, "t-9.abc");
    EXPECT_EQ(ticket->seed, "4294967295");
    EXPECT_FALSE(lb().takeTicket()) << "a ticket is handed over once";
    restart();
    EXPECT_FALSE(lb().takeTicket());
}

TEST_F(LeaderboardClientTest, AnAnswerThatIsNoTicketGivesNone) {
    // Besides failed and unsealed answers, these pin what a ticket must be: a seed given as a
    // string of digits only and below 2^32, and an id that is neither empty nor contains a space.
    // The last has a good ticket under a refusing code.
    const std::pair<int, std::string> answers[] = {
        {0, ""},
        {500, ""},
        {401, R"({"msg":"no valid session","code":401,"data":null})"},
        {200, "not sealed"},
        {200, sealedData(R"({"ticket":"t","seed":"4294967296"})")}, // 2^32
        {200, sealedData(R"({"ticket":"t","seed":"-1"})")},
        {200, sealedData(R"({"ticket":"t","seed":"12a"})")},
        {200, sealedData(R"({"ticket":"t","seed":7})")},
        {200, sealedData(R"({"ticket":"","seed":"7"})")},
        {200, sealedData(R"({"ticket":"a b","seed":"7"})")},
        {200, AesCbcUtil::Encrypt(R"({"msg":"no","code":500,"data":{"ticket":"t","seed":"7"}})")},
    };
    for (const auto& [status, body] : answers) {
        http.sent.clear();
        lb().prefetchTicket();
        // Every round expects a fresh request, so a failed fetch must also end the "on its way"
        // state, or one bad answer would stop all later prefetches.
        ASSERT_EQ(http.sent.size(), 1u) << body;
        http.answer(0, status, body);
        frames(2);
        EXPECT_FALSE(lb().takeTicket()) << status << " " << body;
    }
}

TEST_F(LeaderboardClientTest, AGameFinishedOfflineIsKeptAndSentLaterExactlyOnce) {
    lb().submit(game);
    ASSERT_EQ(sentTo("/lb/submit").size(), 1u);
    EXPECT_EQ(AesCbcUtil::Decipher(*sentTo("/lb/submit")[0]->body),
              R"({"ticket":"t-1.sig","score":1234,"moves":"S0,S1,S2"})");
    http.answer(0, 0, ""); // offline
    frames(2);
    EXPECT_EQ(lb().queued().size(), 1u);
    // Half the first wait has passed, so a client that retried on the next frame or at a fixed
    // short pace would show up here.
    seconds(LeaderboardClient::FIRST_RETRY_SECONDS / 2);
    EXPECT_EQ(sentTo("/lb/submit").size(), 1u) << "no retry before the wait";

    // The game closes and starts again: the game is still there, sent at the next login.
    restart();
    // A login sends the waiting game at once; no part of the earlier wait is carried over the
    // restart.
    lb().loggedIn();
    ASSERT_EQ(sentTo("/lb/submit").size(), 2u);
    // Looked up by path, since a login may put other requests before or after the submission.
    http.answer(indexOfLast("/lb/submit"), 503, "");
    frames(2);
    // The failure just answered is the first for this new client, so the shortest wait is enough
    // again.
    seconds(LeaderboardClient::FIRST_RETRY_SECONDS);
    ASSERT_EQ(sentTo("/lb/submit").size(), 3u) << "sent again after the wait";
    http.answer(indexOfLast("/lb/submit"), 200, sealedData(R"({"status":"queued"})"));
    frames(2);
    EXPECT_TRUE(lb().queued().empty());
    // An empty queue removes its key from the store instead of leaving an empty text.
    EXPECT_FALSE(prefs.hasKey(LeaderboardClient::KEY_QUEUE));

    // The longest retry wait and then another login are the two occasions on which a game left in
    // the queue would be sent.
    seconds(LeaderboardClient::MAX_RETRY_SECONDS);
    lb().loggedIn();
    EXPECT_EQ(sentTo("/lb/submit").size(), 3u) << "a game the server has is never sent again";
}

TEST_F(LeaderboardClientTest, RetriesWaitLongerEachTime) {
    lb().submit(game);
    // Holds the frames waited before each resend, not positions on a common time line.
    std::vector<int> sentAtFrame;
    for (int i = 0; i < 4; ++i) {
        http.answer(indexOfLast("/lb/submit"), 502, "");
        size_t before = sentTo("/lb/submit").size();
        int waited = 0;
        // The limit of 36000 frames is ten minutes at 60 to the second; it ends the loop if no
        // retry ever comes.
        while (sentTo("/lb/submit").size() == before && waited < 60 * 600) {
            frames(1);
            ++waited;
        }
        sentAtFrame.push_back(waited);
    }
    // Each wait must be more than one and a half times the one before, in whole frames: after 600
    // frames the next has to be over 900. Doubling passes, a fixed step soon would not.
    for (size_t i = 1; i < sentAtFrame.size(); ++i)
        EXPECT_GT(sentAtFrame[i], sentAtFrame[i - 1] * 3 / 2) << i;
}

TEST_F(LeaderboardClientTest, AGameRefusedForGoodIsDroppedAndTheNextOneGoes) {
    const GameSubmission second{"t-2.sig", 8, "S4"};
    lb().submit(game);
    lb().submit(second);
    // Two games remain after three submits, so a game already in the queue is not added again.
    lb().submit(game); // the same game ended twice
    EXPECT_EQ(lb().queued().size(), 2u);
    ASSERT_EQ(sentTo("/lb/submit").size(), 1u) << "one at a time";
    http.answer(0, 409, R"({"msg":"ticket used","code":409,"data":null})");
    frames(2);
    ASSERT_EQ(lb().queued().size(), 1u);
    EXPECT_EQ(lb().queued()[0].ticket, "t-2.sig");
    // The refusal frees the way at once: the second game is out within two frames, with no retry
    // wait.
    ASSERT_EQ(sentTo("/lb/submit").size(), 2u);
    EXPECT_NE(AesCbcUtil::Decipher(*sentTo("/lb/submit")[1]->body).find("t-2.sig"), std::string::npos);
}

TEST_F(LeaderboardClientTest, OnlyGamesTheServerCouldReadAreKept) {
    // A stored queue another version left half readable: the games in it that read are kept.
    prefs.setString(LeaderboardClient::KEY_QUEUE, "t-1.sig 5 S0\nno score\nt-2 x S1\nt-3 -1\n\nt-4 7 S2,S3");
    std::vector<GameSubmission> kept = lb().queued();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].ticket, "t-1.sig");
    EXPECT_EQ(kept[1].moves, "S2,S3");
    EXPECT_EQ(kept[1].score, 7);

    prefs.deleteKey(LeaderboardClient::KEY_QUEUE);
    // Each of these would spoil the stored text or the request: a quote in the ticket, a space in
    // the moves, no ticket, and a line break that would read back as a second game, "t-7 9 S1".
    for (const GameSubmission& bad : {GameSubmission{"t\"x", 1, "S0"}, GameSubmission{"t-5", 1, "S0 S1"},
                                      GameSubmission{"", 1, "S0"}, GameSubmission{"t-6", 1, "S0\nt-7 9 S1"}})
        lb().submit(bad);
    EXPECT_TRUE(lb().queued().empty());
    EXPECT_TRUE(http.sent.empty());
}

TEST_F(LeaderboardClientTest, WhatEachAnswerMeansForAQueuedGame) {
    using O = LeaderboardClient::Outcome;
    // The HTTP status is judged first and then the code in the envelope, where 0 and 200 both mean
    // success. Of the 4xx statuses, 401, 408 and 429 may pass with time and keep the game; the
    // rest drop it. A 200 that cannot be read counts as Later, since dropping the game would lose
    // it while sending again does not.
    const struct {
        int status;
        std::string body;
        O outcome;
    } cases[] = {
        {200, sealedData(R"({"status":"queued"})"), O::Queued},
        {200, AesCbcUtil::Encrypt(R"({"msg":"success","code":0,"data":{"status":"queued"}})"), O::Queued},
        {200, sealedData(R"({"status":"later"})"), O::Later},
        {200, sealedData("null"), O::Later},
        {200, "garbled", O::Later},
        {200, AesCbcUtil::Encrypt(R"({"msg":"refused","code":403,"data":null})"), O::Refused},
        {200, AesCbcUtil::Encrypt(R"({"msg":"busy","code":503,"data":null})"), O::Later},
        {0, "", O::Later},
        {401, "", O::Later},
        {408, "", O::Later},
        {429, "", O::Later},
        {500, "", O::Later},
        {503, "", O::Later},
        {400, "", O::Refused},
        {403, "", O::Refused},
        {404, "", O::Refused},
        {409, "", O::Refused},
        {422, "", O::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeaderboardClient::submitOutcome(c.status, c.body), c.outcome) << c.status << " " << c.body;
}

TEST_F(LeaderboardClientTest, WithNoServerNothingIsSentAndNoTicketComes) {
    // get() is copied here, so clearing the address has no effect until install() puts the changed
    // settings in place.
    Settings s = Settings::get();
    s.baseUrlTest.clear();
    Settings::install(s);
    lb().prefetchTicket();
    lb().submit(game);
    lb().loggedIn();
    lb().me(BoardKind::All, 7);
    frames(2);
    EXPECT_TRUE(http.sent.empty());
    // Only me() reports to the listener; the ticket, the submission and the login hook stay
    // silent.
    EXPECT_EQ(heard.answers, 1);
    EXPECT_EQ(heard.meAsk, 7u);
    EXPECT_FALSE(heard.standing) << "the panel hears that no server answered";
    EXPECT_FALSE(lb().takeTicket());
    EXPECT_EQ(lb().queued().size(), 1u) << "kept for a build that has a server";
}

TEST_F(LeaderboardClientTest, ASuccessfulLoginFetchesATicketAndSendsWhatWaits) {
    // Written after the fixture has already made the client, so the queue must be read from the
    // store when it is needed.
    prefs.setString(LeaderboardClient::KEY_QUEUE, "t-1.sig 5 S0");
    HttpManager::Instance().login();
    ASSERT_EQ(http.sent.size(), 1u);
    http.answer(0, 200, sealedData(R"({"money":1,"user_id":7})"), {{"Set-Cookie", "km_session=s2; Path=/"}});
    frames(2);
    ASSERT_EQ(sentTo("/lb/ticket").size(), 1u);
    ASSERT_EQ(sentTo("/lb/submit").size(), 1u);
    // The new cookie must be stored before the login starts its follow-up requests, or they would
    // carry the fixture's s1 instead of s2.
    const HttpHeaders& h = sentTo("/lb/submit")[0]->headers;
    EXPECT_NE(std::find(h.begin(), h.end(), std::pair<std::string, std::string>("Cookie", "km_session=s2")),
              h.end())
        << "under the new session";
}

TEST_F(LeaderboardClientTest, TheBoardsAndTheStandingAreReadForThePanel) {
    lb().top(BoardKind::Week, 500, 3);
    ASSERT_EQ(http.sent.size(), 1u);
    // The request for 500 rows goes out as 100, the most the client asks for.
    EXPECT_EQ(AesCbcUtil::Decipher(*http.sent[0].request.body), R"({"board":"week","n":100})");
    http.answer(
        0, 200,
        sealedData(R"([{"rank":1,"name":"青山明月","score":900},{"rank":2,"name":"白云","score":40}])"));
    frames(2);
    EXPECT_EQ(heard.topAsk, 3u);
    ASSERT_TRUE(heard.rows);
    ASSERT_EQ(heard.rows->size(), 2u);
    EXPECT_EQ((*heard.rows)[0].name, "青山明月");
    EXPECT_EQ((*heard.rows)[1].score, 40);

    EXPECT_FALSE(lb().lastRank()) << "null before any answer";
    lb().me(BoardKind::All, 5);
    EXPECT_EQ(AesCbcUtil::Decipher(*http.sent[1].request.body), R"({"board":"all"})");
    http.answer(1, 200,
                sealedData(R"({"rank":2,"score":40,"around":[{"rank":1,"name":"a","score":900},)"
                           R"({"rank":2,"name":"b","score":40}]})"));
    frames(2);
    EXPECT_EQ(heard.meAsk, 5u);
    ASSERT_TRUE(heard.standing);
    EXPECT_EQ(heard.standing->rank, 2);
    EXPECT_EQ(heard.standing->around.size(), 2u);
    // lastRank() follows the latest readable standing and can be asked without a new request.
    EXPECT_EQ(lb().lastRank(), 2);

    // No ranked game: the rank goes back to null.
    lb().me(BoardKind::All, 6);
    // A null rank is a valid standing, so the listener gets one and the remembered rank is
    // cleared; that is different from an unreadable answer, which gives the listener null and
    // leaves the rank alone.
    http.answer(2, 200, sealedData(R"({"rank":null,"score":null,"around":[]})"));
    frames(2);
    ASSERT_TRUE(heard.standing);
    EXPECT_FALSE(heard.standing->rank);
    EXPECT_FALSE(lb().lastRank());

    // Unreadable standings leave the last rank as it was.
    lb().me(BoardKind::All, 7);
    http.answer(3, 200, sealedData(R"({"rank":4,"score":1,"around":[]})"));
    frames(2);
    // Each has one thing wrong: a rank given as text, a rank of 0 where they start at 1, a score
    // with a fraction, a neighbour without its members, and a list in place of the object.
    const std::string bad[] = {sealedData(R"({"rank":"1","score":1,"around":[]})"),
                               sealedData(R"({"rank":0,"score":1,"around":[]})"),
                               sealedData(R"({"rank":1,"score":1.5,"around":[]})"),
                               sealedData(R"({"rank":1,"score":1,"around":[{}]})"), sealedData("[]")};
    for (const std::string& body : bad) {
        // A standing is put in first, so that finding none afterwards proves the listener was
        // really called with null.
        heard.standing = BoardStanding{};
        lb().me(BoardKind::Week, 8);
        http.answer(http.sent.size() - 1, 200, body);
        frames(2);
        EXPECT_FALSE(heard.standing) << AesCbcUtil::Decipher(body);
        EXPECT_EQ(lb().lastRank(), 4);
    }
}

TEST_F(LeaderboardClientTest, ANewNameIsAskedFor) {
    lb().rename(2);
    ASSERT_EQ(sentTo("/lb/name").size(), 1u);
    EXPECT_EQ(AesCbcUtil::Decipher(*sentTo("/lb/name")[0]->body), "{}");
    http.answer(0, 200, sealedData(R"({"name":"金色海浪"})"));
    frames(2);
    EXPECT_EQ(heard.nameAsk, 2u);
    EXPECT_EQ(heard.name, "金色海浪");
    lb().rename(4);
    // A failed ask is still answered, under its own number and with no name; the name from the
    // first answer must not linger.
    http.answer(1, 0, "");
    frames(2);
    EXPECT_EQ(heard.nameAsk, 4u);
    EXPECT_FALSE(heard.name);
}

} // namespace
} // namespace km::test
