// korrimo-cli against a real korrimo-server over loopback: envelopes opened through ads the
// server's own network timed. The balance the game shows is the server's, before and after a
// restart, and no credit goes where the server saw no view.
#include "LocalServer.h"
#include "engine/native/BeastHttp.h"
#include "engine/native/OpenSslCipher.h"
#include "engine/native/SqlitePrefs.h"
#include "gameplay/GameRecorder.h"
#include "net/AesCbcUtil.h"
#include "platform/cipher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* KEY = SERVER_KEY;
constexpr const char* IV = SERVER_IV;
// Every shot that settles opens an envelope, and no give-up shows an interstitial.
constexpr const char* REMOTE = R"("remote":{"red_dialog_show":"0","close_dialog":"0"})";
constexpr const char* SHORT_CREATIVES =
    R"("ad_creatives":[{"id":"short-rv","title":"Short","format":"rewarded","seconds":0.2},)"
    R"({"id":"short-inter","title":"Short","format":"interstitial","seconds":0.2},)"
    R"({"id":"short-banner","title":"Strip","format":"banner","seconds":0.2}])";

struct Played {
    int status = -1;
    std::vector<json> states;
};

Played play(const std::string& data, const std::string& server, const std::string& script) {
    std::string file = data + "/run.play";
    std::ofstream(file) << script;
    std::string cmd = std::string(KORRIMO_CLI) + " play --seed 3 --data " + data + " --server " + server +
                      " " + file + " 2>/dev/null";
    Played r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        r.states.push_back(json::parse(line));
    return r;
}

// The balance the server holds for the device of a data folder, as a login answers it.
std::string serverBalance(const std::string& url, const std::string& data) {
    OpenSslCipher cipher;
    Cipher::install(&cipher);
    std::string device;
    std::ifstream(data + "/device-id") >> device;
    BeastHttp http;
    HttpRequest r;
    r.method = "POST";
    r.url = url + "/lw/auth2";
    r.headers = {{"iv", IV}, {"Content-Type", "application/json;charset=utf-8"}};
    r.body = AesCbcUtil::Encrypt(json{{"device_id", device}}.dump(), KEY, IV);
    auto ex = http.send(std::move(r));
    while (!ex->done) { // the exchange's own time-out ends this
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text = "no answer";
    if (ex->response.status == 200) {
        json doc = json::parse(AesCbcUtil::Decipher(ex->response.body, KEY, IV));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", doc["data"]["money"].get<double>());
        text = buf;
    }
    Cipher::install(nullptr);
    return text;
}

// The first game's first shot opens the free envelope; every later one needs a rewarded ad.
const char* const START = "start\nframes 1\nnet-wait\nseconds 4\n";
const char* const ENVELOPE = "shoot 2\ntap BtnOpen\nseconds 3\nstate\ntap BtnContinue\nframes 2\nnet-wait\n";

TEST(HonestPlayerTest, EnvelopesOpenedThroughAdsShowTheServersBalanceBeforeAndAfterARestart) {
    TempDir dir, player;
    LocalServer server(dir, REMOTE, SHORT_CREATIVES);
    ASSERT_FALSE(server.url().empty());
    std::string script = std::string(START) + "ad hold 0.3\n" + ENVELOPE + ENVELOPE + ENVELOPE + "state\n";
    Played first = play(player.path(), server.url(), script);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.states.size(), 4u);
    // Free, then two envelopes behind ads, each paid.
    EXPECT_EQ(first.states[0]["money"], "3.00");
    EXPECT_EQ(first.states[1]["money"], "6.00");
    EXPECT_EQ(first.states[2]["money"], "9.00");
    EXPECT_EQ(serverBalance(server.url(), player.path()), "9.00");

    Played second =
        play(player.path(), server.url(),
             "start\nframes 1\nnet-wait\nstate\nseconds 4\nad hold 0.3\n" + std::string(ENVELOPE));
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(second.states.size(), 2u);
    EXPECT_EQ(second.states[0]["money"], "9.00") << "the server's balance after the restart";
    EXPECT_EQ(second.states[1]["money"], "12.00");
    EXPECT_EQ(serverBalance(server.url(), player.path()), "12.00");
}

TEST(HonestPlayerTest, WithTheServerUnreachableNoRewardedAdFillsAndNothingIsCredited) {
    TempDir player;
    // The remote settings as an earlier answer left them.
    std::string script = R"(pref str key_config {"red_dialog_show":"0","close_dialog":"0"})";
    script += "\n" + std::string(START) + ENVELOPE +
              "shoot 2\ntap BtnOpen\nseconds 3\ntap BtnOpen\nseconds 3\nstate\n";
    // Nothing listens on the discard port of loopback.
    Played run = play(player.path(), "http://127.0.0.1:9", script);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.states.size(), 2u);
    EXPECT_EQ(run.states[0]["money"], "3.00") << "the free envelope needs no ad";
    EXPECT_EQ(run.states[1]["money"], "3.00");
    EXPECT_EQ(run.states[1]["views"].back(), "RedBagPanel") << "the envelope stays closed";
    EXPECT_EQ(run.states[1]["ads_ready"], json::array());
}

// The shipped house creatives last 5 s: a view closed at once earns nothing, one watched
// through (in real time) pays.
TEST(HonestPlayerTest, AFiveSecondCreativePaysOnlyWhenWatchedThrough) {
    TempDir dir, player;
    LocalServer server(dir, REMOTE, "");
    ASSERT_FALSE(server.url().empty());
    std::string script = std::string(START) + ENVELOPE +
                         "shoot 2\ntap BtnOpen\nseconds 3\nstate\n"   // shown and closed within a second
                         "ad hold 5\ntap BtnOpen\nseconds 3\nstate\n" // the next fill is not ready yet
                         "tap BtnOpen\nseconds 3\nstate\n";           // watched for its 5 s
    auto began = std::chrono::steady_clock::now();
    Played run = play(player.path(), server.url(), script);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.states.size(), 4u);
    EXPECT_EQ(run.states[0]["money"], "3.00");
    EXPECT_EQ(run.states[1]["money"], "3.00") << "a view closed too soon";
    EXPECT_EQ(run.states[3]["money"], "6.00");
    EXPECT_EQ(serverBalance(server.url(), player.path()), "6.00");
    EXPECT_GE(took, 5.0) << "the ad stayed up in real time";
}

// A revival behind a rewarded view the server paid names that view in the game's record.
TEST(HonestPlayerTest, ARevivalRecordsTheViewTheServerPaidForIt) {
    TempDir dir, player;
    LocalServer server(dir, REMOTE, SHORT_CREATIVES);
    ASSERT_FALSE(server.url().empty());
    // 34 blocks with no two equal neighbours, (row 0, column 0) free: the next shot loses.
    json board = json::array();
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            if (r != 0 || c != 0)
                board.push_back(
                    {{"Num", 1 << (8 + (r + 2 * c) % 5)}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
    // The losing shot's settle step opens an envelope over the lose panel: given up first.
    std::string script =
        "pref int FisrtTime 1\npref str MapData " + board.dump() + "\n" + START +
        "ad hold 0.3\nshoot 0\nseconds 2.1\ntap BtnClose\nseconds 2.5\nstate\ntap BtnReborn\n"
        "seconds 2\nnet-wait\nframes 3\nstate\n";
    Played run = play(player.path(), server.url(), script);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.states.size(), 2u);
    ASSERT_EQ(run.states[0]["views"].back(), "LosePanel");
    EXPECT_EQ(run.states[1]["views"].back(), "GameScenes") << "revived";
    SqlitePrefs prefs(fs::path(player.path()) / "prefs.db");
    const std::string moves = prefs.getString(GameRecorder::KEY_MOVES);
    const size_t v = moves.rfind(",V");
    ASSERT_NE(v, std::string::npos) << moves;
    const std::string view = moves.substr(v + 2);
    EXPECT_EQ(view.size(), 32u) << moves;
    EXPECT_EQ(view.find_first_not_of("0123456789abcdef"), std::string::npos) << moves;
}

} // namespace
} // namespace km::test
