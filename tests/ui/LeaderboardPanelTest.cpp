/*
 * Drives the leaderboard panel from button press to label text, with a scripted HTTP layer in
 * place of a server. Opening the panel or pressing a button leaves requests in the fake's sent
 * list; a test deciphers their bodies to check what was asked, then seals a reply with the same
 * cipher and hands it back. Because the test decides when and how each reply comes, it can deliver
 * one late or fail it, which is how the stale-answer and offline cases are reached.
 */
#include "ui/LeaderboardPanel.h"

#include "engine/native/OpenSslCipher.h"
#include "net/AesCbcUtil.h"
#include "net/FakeHttp.h"
#include "platform/cipher.h"
#include "ui/PanelFixture.h"

namespace km::test {
namespace {

class LeaderboardPanelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Changes a copy of the settings and installs it whole, so the fields not set here keep
        // their values.
        Settings s = Settings::get();
        s.baseUrlTest = "http://127.0.0.1:9";
        s.cipherKey = "K0rr1m0DevKey026";
        s.cipherIv = "4205839017362514";
        Settings::install(s);
        Cipher::install(&cipher);
        Http::install(&http);
        LeaderboardClient::ResetForTests();
    }
    void TearDown() override {
        // The base tears down while the fake and the cipher are still installed. Both are members
        // of this fixture, so the installed pointers have to be cleared before it is destroyed.
        PanelTest::TearDown();
        Http::install(nullptr);
        Cipher::install(nullptr);
        LeaderboardClient::ResetForTests();
    }

    LeaderboardPanel& show() {
        LeaderboardPanel& panel = open<LeaderboardPanel>("LeaderboardPanel");
        // A panel starts on the frame after it opens; these frames let it start and send its first
        // requests before a test looks.
        frames(2);
        return panel;
    }
    // The body of each request to that path, deciphered, in order.
    std::vector<std::string> bodiesTo(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& s : http.sent)
            if (s.request.url == "http://127.0.0.1:9" + path)
                out.push_back(AesCbcUtil::Decipher(*s.request.body));
        return out;
    }
    // Answers the last open request to that path with a sealed success.
    void answer(const std::string& path, const std::string& data) {
        // Walks from the newest request back, so with two open to one path the later one is
        // answered. The condition compares before it decrements, so the unsigned index ends after
        // 0 instead of wrapping into the loop.
        for (size_t i = http.sent.size(); i-- > 0;)
            if (http.sent[i].request.url == "http://127.0.0.1:9" + path && !http.sent[i].exchange->done) {
                // The data is pasted in as it stands, so it has to be a complete JSON value, such
                // as [] or an object.
                http.answer(i, 200,
                            AesCbcUtil::Encrypt(R"({"msg":"success","code":200,"data":)" + data + "}"));
                frames(2);
                return;
            }
        ADD_FAILURE() << "no open request to " << path;
    }
    void offline() {
        // Status 0 with an empty body plays the unreachable server. The size is read again on each
        // pass, so a request sent in reaction to one of these answers is failed too.
        for (size_t i = 0; i < http.sent.size(); ++i)
            if (!http.sent[i].exchange->done) http.answer(i, 0, "");
        frames(2);
    }
    static bool shown(const View& view, const std::string& name) { return child(view, name).activeSelf(); }

    OpenSslCipher cipher;
    FakeHttp http;
};

const char* kTop = R"([{"rank":1,"name":"青山明月","score":9000},{"rank":2,"name":"白云","score":4100},)"
                   R"({"rank":3,"name":"金色海浪","score":12}])";
// The outer object has a rank and a score but no name, so the panel has to take the name from a
// row: rank 2 leads to 白云.
const char* kMe = R"({"rank":2,"score":4100,"around":[{"rank":1,"name":"青山明月","score":9000},)"
                  R"({"rank":2,"name":"白云","score":4100},{"rank":3,"name":"金色海浪","score":12}]})";

TEST_F(LeaderboardPanelTest, OpensOnTheWeekWithItsRowsAndThePlayersRankAndName) {
    LeaderboardPanel& panel = show();
    EXPECT_EQ(bodiesTo("/lb/top"), std::vector<std::string>{R"({"board":"week","n":10})"});
    EXPECT_EQ(bodiesTo("/lb/me"), std::vector<std::string>{R"({"board":"week"})"});
    EXPECT_TRUE(shown(panel, "WeekOn"));
    EXPECT_FALSE(shown(panel, "AllOn"));
    EXPECT_EQ(textOf(panel, "Status"), LeaderboardPanel::TEXT_LOADING);
    EXPECT_FALSE(shown(panel, "Row0"));

    answer("/lb/top", kTop);
    answer("/lb/me", kMe);
    EXPECT_FALSE(shown(panel, "Status"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shown(panel, "Row" + std::to_string(i))) << i;
    EXPECT_FALSE(shown(panel, "Row3"));
    EXPECT_EQ(textOf(panel, "Row0Rank"), "1");
    EXPECT_EQ(textOf(panel, "Row0Name"), "青山明月");
    EXPECT_EQ(textOf(panel, "Row0Score"), "9000");
    EXPECT_EQ(textOf(panel, "Row2Name"), "金色海浪");
    EXPECT_EQ(textOf(panel, "MyRank"), "2");
    EXPECT_EQ(textOf(panel, "MyName"), "白云") << "the name on the player's own row";
}

TEST_F(LeaderboardPanelTest, ATabAsksItsBoardAndALateAnswerOfTheOtherIsNotShown) {
    LeaderboardPanel& panel = show();
    click(panel, "BtnAll");
    EXPECT_EQ(panel.board(), BoardKind::All);
    EXPECT_TRUE(shown(panel, "AllOn"));
    EXPECT_FALSE(shown(panel, "WeekOn"));
    ASSERT_EQ(bodiesTo("/lb/top").size(), 2u);
    EXPECT_EQ(bodiesTo("/lb/top")[1], R"({"board":"all","n":10})");
    EXPECT_EQ(bodiesTo("/lb/me")[1], R"({"board":"all"})");

    // The week's answers arrive after the press: they are not the board on screen.
    http.answer(0, 200,
                AesCbcUtil::Encrypt(std::string(R"({"msg":"success","code":200,"data":)") + kTop + "}"));
    frames(2);
    EXPECT_FALSE(shown(panel, "Row0"));
    // The week's request is done by now, so this reaches the one the tab sent. A score of 77
    // occurs nowhere in the week's rows, so it can't have come from the late answer.
    answer("/lb/top", R"([{"rank":1,"name":"白云","score":77}])");
    EXPECT_EQ(textOf(panel, "Row0Name"), "白云");
    EXPECT_EQ(textOf(panel, "Row0Score"), "77");

    click(panel, "BtnAll"); // the board on screen already
    EXPECT_EQ(bodiesTo("/lb/top").size(), 2u);
}

TEST_F(LeaderboardPanelTest, SaysOfflineWhenNoServerAnswersAndNoRecordWhenThereIsNone) {
    LeaderboardPanel& panel = show();
    offline();
    EXPECT_TRUE(shown(panel, "Status"));
    EXPECT_EQ(textOf(panel, "Status"), LeaderboardPanel::TEXT_OFFLINE);
    EXPECT_EQ(textOf(panel, "MyRank"), LeaderboardPanel::TEXT_OFFLINE);

    click(panel, "BtnAll");
    answer("/lb/top", "[]");
    // A null rank is a valid answer for a player without a record, and must read differently from
    // a failed request.
    answer("/lb/me", R"({"rank":null,"score":null,"around":[]})");
    EXPECT_TRUE(shown(panel, "Status"));
    EXPECT_EQ(textOf(panel, "Status"), LeaderboardPanel::TEXT_EMPTY);
    EXPECT_EQ(textOf(panel, "MyRank"), LeaderboardPanel::TEXT_EMPTY);
}

TEST_F(LeaderboardPanelTest, RenameShowsTheNewNameAndAsksTheBoardAgain) {
    LeaderboardPanel& panel = show();
    answer("/lb/top", kTop);
    answer("/lb/me", kMe);
    click(panel, "BtnRename");
    click(panel, "BtnRename"); // one on its way
    EXPECT_EQ(bodiesTo("/lb/name"), std::vector<std::string>{"{}"});
    answer("/lb/name", R"({"name":"金色明月"})");
    EXPECT_EQ(textOf(panel, "MyName"), "金色明月");
    EXPECT_EQ(bodiesTo("/lb/top").size(), 2u) << "the rows show the new name";

    click(panel, "BtnRename");
    // This fails the rename and also the board requests that the first rename sent, which are
    // still open. The name already shown must survive both.
    offline();
    EXPECT_EQ(textOf(panel, "MyName"), "金色明月");
    ASSERT_TRUE(Tips::lastText());
    EXPECT_EQ(*Tips::lastText(), LeaderboardPanel::TEXT_OFFLINE);
}

TEST_F(LeaderboardPanelTest, TheCloseButtonClosesIt) {
    LeaderboardPanel& panel = show();
    EXPECT_EQ(reachedAt(panel, "BtnClose"), &child(panel, "BtnClose"));
    click(panel, "BtnClose");
    frames(2);
    EXPECT_TRUE(views().empty());
}

} // namespace
} // namespace km::test
