// The real window against a real korrimo-server over loopback: envelopes opened through the
// window's house-ad card, filled and timed by the server's own ad network. The balance on screen
// is the one the server stored, before and after the game is closed and opened again.
#include "app/LocalServer.h"
#include "engine/sdl/PngFile.h"

#include <SDL.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Pixels of the house ad's card (FFF4E0) in a picture the window wrote.
int cardPixels(const fs::path& file) {
    std::string error;
    SDL_Surface* raw = readPicture(file, error);
    if (!raw) {
        ADD_FAILURE() << "cannot load " << file << ": " << error;
        return 0;
    }
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(raw);
    int n = 0;
    for (int y = 0; y < s->h; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < s->w; ++x)
            n += std::abs(row[3 * x] - 0xFF) <= 3 && std::abs(row[3 * x + 1] - 0xF4) <= 3 &&
                 std::abs(row[3 * x + 2] - 0xE0) <= 3;
    }
    SDL_FreeSurface(s);
    return n;
}

struct Played {
    int status = -1;
    std::vector<json> states;
    std::string err;
};

class WindowHonestPlayerTest : public ::testing::Test {
protected:
    WindowHonestPlayerTest() {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-window-honest-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~WindowHonestPlayerTest() override { fs::remove_all(dir); }

    // One session of the game in its window, on the player's data folder, until the script ends.
    Played window(const std::string& server, const std::string& script) {
        std::string file = dir + "/run.play";
        std::ofstream(file) << script;
        std::string command = std::string(KORRIMO_WINDOW) + " --seed 3 --data " + dir + "/player --out " +
                              dir + "/pictures --server " + server + " --play " + file + " 2>" + dir + "/err";
        Played r;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        std::string output;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(output);
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l[0] == '{') r.states.push_back(json::parse(l));
        std::ifstream e(dir + "/err");
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }

    // The balance the server stored for the player's device, read from its database.
    std::string serverMoney() {
        std::string device;
        std::ifstream(dir + "/player/device-id") >> device;
        sqlite3* db = nullptr;
        std::string money = "no such player";
        if (sqlite3_open_v2((serverDir.path() + "/server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT money FROM users WHERE device_id = ?1", -1, &s, nullptr);
            sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW)
                money = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return money;
    }

    std::string dir;
    TempDir serverDir;
};

// Every shot that settles opens an envelope, and no give-up shows an interstitial; every ad
// lasts 0.2 s.
constexpr const char* REMOTE = R"("remote":{"red_dialog_show":"0","close_dialog":"0"})";
constexpr const char* SHORT_CREATIVES =
    R"("ad_creatives":[{"id":"short-rv","title":"Short","format":"rewarded","seconds":0.2},)"
    R"({"id":"short-inter","title":"Short","format":"interstitial","seconds":0.2},)"
    R"({"id":"short-banner","title":"Strip","format":"banner","seconds":0.2}])";

// The first game's first shot opens the free envelope; every later one needs a rewarded ad, which
// stays up (`ad hold`, real seconds) past its creative's length before it closes.
const char* const START = "start\nframes 1\nnet-wait\nseconds 4\nad hold 0.3\n";
const char* const ENVELOPE = "shoot 2\ntap BtnOpen\nseconds 3\nstate\ntap BtnContinue\nframes 2\nnet-wait\n";

TEST_F(WindowHonestPlayerTest, EnvelopesOpenedThroughTheHouseAdShowTheServersBalanceBeforeAndAfterARestart) {
    LocalServer server(serverDir, REMOTE, SHORT_CREATIVES);
    ASSERT_FALSE(server.url().empty());
    // The second envelope's ad pictured while it is up.
    const std::string pictured =
        "shoot 2\ntap BtnOpen\nframes 2\nsnap ad\nseconds 3\nstate\ntap BtnContinue\nframes 2\nnet-wait\n";
    Played first = window(server.url(), std::string(START) + ENVELOPE + pictured + ENVELOPE + "state\n");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.states.size(), 4u);
    // The free envelope, then two behind ads, each paid.
    EXPECT_EQ(first.states[0]["money"], "3.00");
    EXPECT_EQ(first.states[1]["money"], "6.00");
    EXPECT_EQ(first.states[2]["money"], "9.00");
    EXPECT_GE(cardPixels(dir + "/pictures/ad.png"), 80000) << "the house ad's card, 440 x 660";
    EXPECT_EQ(first.states[3]["money"], serverMoney());
    EXPECT_EQ(serverMoney(), "9.00");

    Played second = window(server.url(), "start\nframes 1\nnet-wait\nstate\nseconds 4\nad hold 0.3\n" +
                                             std::string(ENVELOPE) + "state\n");
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(second.states.size(), 3u);
    EXPECT_EQ(second.states[0]["money"], "9.00") << "the server's balance after the restart";
    EXPECT_EQ(second.states[1]["money"], "12.00");
    EXPECT_EQ(second.states[2]["money"], serverMoney());
    EXPECT_EQ(serverMoney(), "12.00");
}

} // namespace
} // namespace km::test
