// The real window under a display (the test command provides a virtual one): scripted play
// through korrimo, checked on the pictures it reads back from its own renderer. The
// pictures stay in the build folder (display-pictures/) for a person to look at.
#include "app/LocalServer.h"
#include "app/window/GameWindow.h"
#include "engine/native/BeastHttp.h"
#include "engine/native/InstanceLock.h"
#include "engine/sdl/PngFile.h"
#include "gameplay/BlockTemplate.h"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the game's programs as child processes on scripts and checks them from outside, by exit
// status, printed state and the pictures they write. A test passes its script to run(), directly
// or through window(), and gets an Outcome holding the JSON state lines and standard error.
// Pictures named by `snap` commands land in the output folder, where load() turns them into plain
// RGB pixels and count() measures how much of a colour they hold. Runs given the same data folder
// share the saved game, so tests use separate folders or wipe them when they need a fresh start.
struct Outcome {
    int status = -1;
    std::vector<json> states;
    std::string err;
};

// Pixels are stored row by row from the top, w * h of them: with w = 540, at(10, 2) reads index
// 1090. There is no bounds check, so at() must not be called on the empty picture that a failed
// load() returns.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::array<uint8_t, 3>> rgb;
    std::array<uint8_t, 3> at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
};

Picture load(const fs::path& file) {
    Picture p;
    std::string error;
    SDL_Surface* raw = readPicture(file, error);
    if (!raw) {
        // Records the failure but does not stop the test. The caller gets a 0 by 0 picture, in
        // which count() finds nothing.
        ADD_FAILURE() << "cannot load " << file << ": " << error;
        return p;
    }
    // Whatever format the file had, this makes a separate copy with exactly three bytes per pixel
    // in red, green, blue order. The loop below relies on that, and the original can be freed at
    // once.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(raw);
    p.w = s->w;
    p.h = s->h;
    for (int y = 0; y < s->h; ++y) {
        // Rows are `pitch` bytes apart, which may be more than 3 * w because of padding, so the
        // pixels cannot be read as one unbroken run.
        const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < s->w; ++x)
            p.rgb.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    SDL_FreeSurface(s);
    return p;
}

std::array<uint8_t, 3> bytes(Color c) {
    // Rounds instead of cutting off, so 0.5 becomes 128 and not 127. The channels are expected to
    // lie between 0 and 1.
    auto b = [](float v) { return uint8_t(std::lround(v * 255)); };
    return {b(c.r), b(c.g), b(c.b)};
}

// Pixels within `tolerance` of a colour in the rows from top fraction y0 to y1.
int count(const Picture& p, std::array<uint8_t, 3> c, double y0 = 0, double y1 = 1, int tolerance = 3) {
    int n = 0;
    // The fractions are cut down to whole rows and the end row is left out: at height 960, 0.06 to
    // 0.86 means rows 57 to 824.
    for (int y = int(y0 * p.h); y < int(y1 * p.h); ++y)
        for (int x = 0; x < p.w; ++x) {
            auto v = p.at(x, y);
            if (std::abs(v[0] - c[0]) <= tolerance && std::abs(v[1] - c[1]) <= tolerance &&
                std::abs(v[2] - c[2]) <= tolerance)
                ++n;
        }
    return n;
}

std::array<uint8_t, 3> hex(const std::string& text) {
    Color c;
    EXPECT_TRUE(parseBlockColor(text, c)) << text;
    return bytes(c);
}

// Block number -> background colour, from the shipped block table.
std::map<int, std::array<uint8_t, 3>> blockColours() {
    std::map<int, std::array<uint8_t, 3>> colours;
    std::ifstream in(std::string(KORRIMO_ASSET_DIR) + "/Templates/block.txt");
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        // The first two lines of the table are not block rows. The counter advances on blank lines
        // as well, so it follows the line number in the file.
        if (i < 2 || line.empty()) continue;
        std::istringstream cells(line);
        std::string id, content, bg;
        std::getline(cells, id, '\t');
        std::getline(cells, content, '\t');
        std::getline(cells, bg, '\t');
        // The key is the second column, the number shown on the block, not the id in the first,
        // which is read only to step past it.
        colours[std::stoi(content)] = hex(bg);
    }
    return colours;
}

std::string settingsValue(const char* group, const char* key) {
    std::ifstream in(std::string(KORRIMO_SOURCE_DIR) + "/config/settings.json");
    // A missing key gives a null value here, and get<std::string>() then throws, so a renamed
    // setting fails the test instead of comparing with an empty string.
    return json::parse(in)[group][key].get<std::string>();
}

class WindowPlayTest : public ::testing::Test {
protected:
    WindowPlayTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        out = fs::path(KORRIMO_PICTURE_DIR) / info->name();
        // Emptied before the test, not after it: a picture left from an earlier run cannot satisfy
        // a check, and the new ones remain for viewing.
        fs::remove_all(out);
        fs::create_directories(out);
        std::string tmpl = (fs::temp_directory_path() / "korrimo-window-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~WindowPlayTest() override { fs::remove_all(dir); }

    Outcome run(const std::string& program, const std::string& args, const std::string& script,
                const std::string& env = "") {
        std::string path = dir + "/script.play";
        std::ofstream(path) << script;
        // The script path always comes last, so `args` must end where a path is expected. Nothing
        // is quoted: the shell splits `args` and `env` at spaces, which is how several options fit
        // in one string. Standard error goes to a file, leaving the pipe to standard output alone.
        std::string command = env + " " + program + " " + args + " " + path + " 2>" + dir + "/err";
        Outcome r;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        std::string output;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // Waits for the program to end, so the error file is complete when it is read below. The
        // status stays -1 if the shell did not exit normally or never started.
        int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(output);
        // Only lines that open with a brace are taken as states; other output is ignored. A broken
        // state line makes the parser throw and so fails the test.
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l[0] == '{') r.states.push_back(json::parse(l));
        std::ifstream e(dir + "/err");
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }
    Outcome window(const std::string& script, const std::string& data = "data", const std::string& env = "") {
        // `--play` stands last because run() appends the script path, which becomes its value.
        return run(KORRIMO_WINDOW,
                   "--seed 7 --data " + dir + "/" + data + " --out " + out.string() + " --play", script, env);
    }

    fs::path out;
    std::string dir;
};

// A board of distinct numbers, no two equal neighbours, rows 4 to 6 filled.
std::string mixedBoard() {
    // The first row here is board row 6 and the last is row 4. The last row repeats 2, 4, 8 and 16
    // further along, so the fifteen blocks carry eleven different numbers.
    const int nums[3][5] = {{2, 4, 8, 16, 32}, {64, 128, 256, 512, 1024}, {2048, 2, 4, 8, 16}};
    json list = json::array();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            list.push_back({{"Num", nums[r][c]}, {"Row", 6 - r}, {"Column", c}, {"HaveCoin", false}});
    return list.dump();
}

std::string nearlyFullBoard() {
    json list = json::array();
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c) {
            // The one gap among the 35 cells, which `shoot 0` then fills.
            if (r == 0 && c == 0) continue;
            // The exponent moves by 1 from row to row and by 2 from column to column, modulo 5, so
            // neighbours never match. Row 6, column 0 gives 1 << 9 = 512 and row 6, column 1 gives
            // 1 << 11 = 2048.
            list.push_back(
                {{"Num", 1 << (8 + (r + 2 * c) % 5)}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
        }
    return list.dump();
}

// The board has to fit on one script line; dump() without an indent writes no line breaks.
const std::string BOARD_SCRIPT =
    "pref int FisrtTime 1\npref str MapData " + mixedBoard() + "\nstart\nseconds 3\nstate\nsnap board\n";

TEST_F(WindowPlayTest, BoardBlocksAndPreviewsShowInTheirTableColours) {
    Outcome r = window(BOARD_SCRIPT);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.states.size(), 1u);
    Picture p = load(out / "board.png");
    ASSERT_EQ(p.w, 540);
    ASSERT_EQ(p.h, 960);
    auto colours = blockColours();
    // Counts how often each number occurs, because the pixel minimum below grows with it: two
    // blocks of the number 2 must give at least 6000 pixels.
    std::map<int, int> onBoard;
    for (const json& row : r.states[0]["board"])
        for (const json& n : row)
            if (n.get<int>()) ++onBoard[n.get<int>()];
    ASSERT_EQ(onBoard.size(), 11u);
    // A block is 100 pixels square at this size; most of it is its background.
    for (auto [num, blocks] : onBoard)
        EXPECT_GE(count(p, colours.at(num), 0.06, 0.86), 3000 * blocks) << "block " << num;
    int ready = r.states[0]["ready"], reserve = r.states[0]["reserve"];
    // Looks only at the rows below the board area. When both previews have the same number they
    // share a colour, and adding the second count would count the same pixels twice.
    int previews = count(p, colours.at(ready), 0.86, 1) +
                   (ready == reserve ? 0 : count(p, colours.at(reserve), 0.86, 1));
    EXPECT_GE(previews, ready == reserve ? 4000 : 1500) << "ready " << ready << ", reserve " << reserve;
    if (ready != reserve) {
        // Checked on its own because the ready block alone could reach the sum above while the
        // reserve is not drawn.
        EXPECT_GE(count(p, colours.at(reserve), 0.86, 1), 1000) << "reserve " << reserve;
    }
}

// Every number from 2 to 1024M once, six rows of five: the whole table's colours to look at.
TEST_F(WindowPlayTest, EveryNumberShowsItsOwnColour) {
    json list = json::array();
    for (int i = 0; i < 30; ++i)
        list.push_back({{"Num", 2 << i}, {"Row", 6 - i / 5}, {"Column", i % 5}, {"HaveCoin", false}});
    Outcome r = window("pref int FisrtTime 1\npref str MapData " + list.dump() +
                       "\nstart\nseconds 3\nsnap numbers\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture p = load(out / "numbers.png");
    const auto colours = blockColours();
    for (auto [num, colour] : colours)
        EXPECT_GE(count(p, colour, 0.06, 0.86), 3000) << "block " << num;

    // The board's frame runs unbroken along its top: just above the top row of blocks it is
    // frame colour from corner to corner, with nothing reaching up to the edge between columns.
    const auto frame = hex("BBADA0"), eight = colours.at(8); // 8 sits in the middle of the top row
    auto near = [&](int x, int y, std::array<uint8_t, 3> c) {
        auto v = p.at(x, y);
        return std::abs(v[0] - c[0]) <= 3 && std::abs(v[1] - c[1]) <= 3 && std::abs(v[2] - c[2]) <= 3;
    };
    int blockTop = -1;
    for (int y = 0; y < p.h / 2 && blockTop < 0; ++y)
        if (near(p.w / 2, y, eight)) blockTop = y;
    ASSERT_GE(blockTop, 3);
    const int row = blockTop - 3; // past the block's smoothed edge
    int left = 0, right = p.w - 1;
    while (left < p.w && !near(left, row, frame))
        ++left;
    while (right > 0 && !near(right, row, frame))
        --right;
    ASSERT_GT(right - left, p.w / 2);
    for (int x = left + 12; x <= right - 12; ++x)
        EXPECT_TRUE(near(x, row, frame)) << "a notch in the board's top edge at x " << x;
}

// A chain of four merges, the pause page, and the first game's guide.
TEST_F(WindowPlayTest, FeedbackIsDrawn) {
    json stack = json::array();
    for (int r = 6, n = 16; n >= 2; --r, n /= 2)
        stack.push_back({{"Num", n}, {"Row", r}, {"Column", 2}, {"HaveCoin", false}});
    Outcome r = window("pref int FisrtTime 1\npref str MapData " + stack.dump() +
                       "\nstart\nseconds 3\nstate\nshoot 2\nstate\ntap BtnPause\nframes 8\nsnap pause\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.states.size(), 2u);
    const Picture pause = load(out / "pause.png");
    EXPECT_GE(count(pause, hex("4CAF50")), 10000) << "the continue button";
    // The page shows through nowhere inside its settings plates: a seam where a plate's
    // rounded ends meet its middle once drew a pixel line of the page across one.
    const auto page = hex("FAF8EF"), plateColour = hex("EEE4DA");
    auto plate = [&](int x, int y) { return y >= 0 && y < pause.h && pause.at(x, y) == plateColour; };
    int plates = 0, seams = 0;
    for (int y = 0; y < pause.h; ++y)
        for (int x = 0; x < pause.w; ++x) {
            plates += plate(x, y);
            if (pause.at(x, y) != page) continue;
            bool above = false, below = false;
            for (int d = 1; d <= 3; ++d)
                above = above || plate(x, y - d), below = below || plate(x, y + d);
            seams += above && below;
        }
    EXPECT_GE(plates, 20000);
    EXPECT_EQ(seams, 0);
    if (r.states[0]["ready"] == 2) {
        Outcome c = window("pref int FisrtTime 1\npref str MapData " + stack.dump() +
                               "\nstart\nseconds 3\npress 540 700\nrelease 540 700\nframes 105\nsnap combo\n",
                           "data2");
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_GE(count(load(out / "combo.png"), hex("FFB300"), 0, 1, 24), 1500) << "the combo mark";
    }
    Outcome g = window("start\nseconds 2.6\nsnap guide\n", "data3");
    ASSERT_EQ(g.status, 0) << g.err;
}

TEST_F(WindowPlayTest, EveryPanelAndTheHouseAdsAreDrawn) {
    Outcome first =
        window("start\nseconds 3\nshoot 2\nframes 30\nsnap redbag\ntap BtnOpen\nseconds 1\nsnap redbag_open\n"
               "tap BtnContinue\nseconds 2\ntap MainMoney\nseconds 1\nsnap withdraw\nstate\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.states.back()["views"].back(), "WithDrawPanel");
    Outcome lost =
        window("ads manual\npref int FisrtTime 1\npref int key_current_score 120\npref str MapData " +
                   nearlyFullBoard() + "\nstart\nseconds 2.5\nshoot 0\nframes 1\nsnap lose\nstate\n" +
                   "ad fill all\nframes 1\ntap BtnReborn\nframes 2\nsnap ad\nstate\n",
               "data2");
    ASSERT_EQ(lost.status, 0) << lost.err;
    EXPECT_EQ(lost.states[0]["views"].back(), "LosePanel");
    EXPECT_EQ(lost.states[1]["ad_showing"], settingsValue("ads", "new_interstitial"));
    Outcome declined =
        window("ads manual\npref int FisrtTime 1\npref int key_current_score 120\npref str MapData " +
                   nearlyFullBoard() + "\nstart\nseconds 2.5\nshoot 0\nframes 1\ntap BtnNoThanks\n" +
                   "frames 2\nsnap lose_result\nstate\n",
               "data3");
    ASSERT_EQ(declined.status, 0) << declined.err;
    EXPECT_EQ(declined.states[0]["views"].back(), "LosePanel");

    const struct {
        const char* picture;
        const char* colour; // the panel's card or face
        int atLeast;        // pixels of it at 540 x 960
    } cases[] = {
        {"redbag", "E8433A", 60000},      // the closed envelope, 380 x 530
        {"redbag_open", "FFF3E0", 60000}, // the opened card
        {"withdraw", "FFF8EC", 80000},    // 470 x 660
        {"lose", "FFF8EC", 70000},        // 450 x 620
        {"ad", "FFF4E0", 80000},          // the house ad's card, 440 x 660
    };
    for (const auto& c : cases)
        EXPECT_GE(count(load(out / (std::string(c.picture) + ".png")), hex(c.colour)), c.atLeast)
            << c.picture;
    // The envelope's amount and its "元" read as one: no gap between them wider than the
    // ones between the amount's own characters (at 540 x 960, the amount's band of rows).
    {
        Picture open = load(out / "redbag_open.png");
        const auto red = hex("E8433A");
        std::vector<int> inked;
        for (int x = 0; x < open.w; ++x)
            for (int y = 320; y < 385; ++y) {
                auto v = open.at(x, y);
                if (std::abs(v[0] - red[0]) <= 24 && std::abs(v[1] - red[1]) <= 24 &&
                    std::abs(v[2] - red[2]) <= 24) {
                    inked.push_back(x);
                    break;
                }
            }
        ASSERT_FALSE(inked.empty());
        int widest = 0;
        for (size_t i = 1; i < inked.size(); ++i)
            widest = std::max(widest, inked[i] - inked[i - 1]);
        EXPECT_LE(widest, 24) << "a gap of " << widest << " pixels in the amount";
    }
    // The result alone: the card closes up, no blank band where the offer was.
    const int card = count(load(out / "lose.png"), hex("FFF8EC"));
    const int result = count(load(out / "lose_result.png"), hex("FFF8EC"));
    EXPECT_LT(result, card * 9 / 10);
    EXPECT_GE(result, 50000);

    // The banner strip: the bottom rows dark across the width once the banner has filled.
    Picture ad = load(out / "ad.png");
    int dark = 0, total = 0;
    for (int y = ad.h - 40; y < ad.h; ++y)
        for (int x = 0; x < ad.w; ++x, ++total) {
            auto v = ad.at(x, y);
            dark += v[0] < 60 && v[1] < 60 && v[2] < 70;
        }
    EXPECT_GT(dark, total * 6 / 10);
}

TEST_F(WindowPlayTest, WindowAndSnapshotToolDrawTheSamePicture) {
    const std::string adScript =
        "ads manual\npref int FisrtTime 1\npref int key_current_score 120\npref str MapData " +
        nearlyFullBoard() +
        "\nstart\nseconds 2.5\nshoot 0\nad fill all\nframes 1\ntap BtnReborn\nframes 2\n"
        "state\nsnap board\n";
    for (const std::string& script : {BOARD_SCRIPT, adScript}) {
        // Both programs must start each script without a saved game; otherwise the second script
        // would begin from what the first one left behind.
        fs::remove_all(dir + "/data");
        fs::remove_all(dir + "/snapdata");
        Outcome w = window(script);
        ASSERT_EQ(w.status, 0) << w.err;
        fs::path snapOut = out / "snapshot";
        Outcome s =
            run(KORRIMO_SNAPSHOT,
                "--seed 7 --size 540x960 --data " + dir + "/snapdata --out " + snapOut.string(), script);
        ASSERT_EQ(s.status, 0) << s.err;
        // Compared before the pictures: with the same seed and script both programs must reach the
        // same states, so a later difference in pixels comes from drawing and not from play.
        ASSERT_EQ(w.states, s.states);
        Picture a = load(out / "board.png"), b = load(snapOut / "board.png");
        ASSERT_EQ(a.w, b.w);
        ASSERT_EQ(a.h, b.h);
        size_t differing = 0;
        for (size_t i = 0; i < a.rgb.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (std::abs(a.rgb[i][size_t(k)] - b.rgb[i][size_t(k)]) > 24) {
                    ++differing;
                    break;
                }
        EXPECT_LE(double(differing) / double(a.rgb.size()), 0.03) << differing << " pixels differ";
    }
    // The second picture has the house ad's card on it, in both.
    EXPECT_GE(count(load(out / "board.png"), hex("FFF4E0")), 80000);
    EXPECT_GE(count(load(out / "snapshot" / "board.png"), hex("FFF4E0")), 80000);
}

// The leaderboard panel over the board, with no server: its card, its red header, the chosen tab
// and the rename button, the same in the window and in the snapshot tool.
TEST_F(WindowPlayTest, TheLeaderboardPanelIsDrawnInTheWindowAndTheSnapshotTool) {
    const std::string script = "pref int FisrtTime 1\nstart\nseconds 3\ntap BtnLeaderboard\nframes 5\nstate\n"
                               "snap leaderboard\n";
    Outcome w = window(script);
    ASSERT_EQ(w.status, 0) << w.err;
    ASSERT_EQ(w.states.size(), 1u);
    EXPECT_EQ(w.states[0]["views"], json::array({"GameScenes", "LeaderboardPanel"}));
    EXPECT_EQ(w.states[0]["board"][0], json::array({0, 0, 0, 0, 0})) << "the button is no column";
    fs::path snapOut = out / "snapshot";
    Outcome s = run(KORRIMO_SNAPSHOT,
                    "--seed 7 --size 540x960 --data " + dir + "/snapdata --out " + snapOut.string(), script);
    ASSERT_EQ(s.status, 0) << s.err;
    for (const fs::path& file : {out / "leaderboard.png", snapOut / "leaderboard.png"}) {
        SCOPED_TRACE(file.string());
        Picture p = load(file);
        ASSERT_EQ(p.w, 540);
        EXPECT_GE(count(p, hex("FFF8EC")), 150000) << "the card";
        EXPECT_GE(count(p, hex("E8433A")), 30000) << "the header, the chosen tab, the rename button";
        EXPECT_GE(count(p, hex("F0E5CF")), 8000) << "the other tab";
    }
}

// The status an unsealed POST to that path gets: 404 when the server has no such route.
int statusOf(const std::string& url, const std::string& path) {
    BeastHttp http;
    HttpRequest r;
    r.method = "POST";
    r.url = url + path;
    r.body = "{}";
    auto ex = http.send(std::move(r));
    while (!ex->done) { // the exchange's own time-out ends this
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ex->response.status;
}

// A ticketed game played in the window to its end is replayed by the server and ranked. The
// shots are found first on a copy of the player's folder, played offline with the same ticket:
// the same seed gives the same game, and that copy never reaches the server.
TEST_F(WindowPlayTest, AGamePlayedInTheWindowIsVerifiedAndRanked) {
    TempDir serverDir;
    LocalServer server(serverDir, R"("remote":{"red_dialog_show":"100000","close_dialog":"0"})", "");
    ASSERT_FALSE(server.url().empty());
    if (statusOf(server.url(), "/lb/ticket") == 404) GTEST_SKIP() << "this server hands out no tickets";
    const std::string player = dir + "/player", probe = dir + "/probe";
    fs::create_directories(player);
    const std::string config = R"(pref str key_config {"red_dialog_show":"100000","close_dialog":"0"})"
                               "\npref int FisrtTime 1\n";
    Outcome login = run(KORRIMO_CLI, "play --seed 7 --data " + player + " --server " + server.url(),
                        config + "start\nframes 1\nnet-wait\nnet-wait\nquit\n");
    ASSERT_EQ(login.status, 0) << login.err;
    fs::copy(player, probe, fs::copy_options::recursive);

    std::string shots;
    for (int i = 0; i < 1500; ++i)
        shots += "shoot " + std::to_string(i % 5) + "\nstate\n";
    Outcome found = run(KORRIMO_CLI, "play --seed 7 --data " + probe + " --server http://127.0.0.1:9",
                        "start\nseconds 3\n" + shots);
    size_t lostAfter = 0;
    while (lostAfter < found.states.size() && found.states[lostAfter]["views"].back() != "LosePanel")
        ++lostAfter;
    ASSERT_LT(lostAfter, found.states.size()) << "the probe's game did not end";
    const json end = found.states[lostAfter];

    std::string script = "start\nseconds 3\n";
    for (size_t i = 0; i <= lostAfter; ++i)
        script += "shoot " + std::to_string(i % 5) + "\n";
    script += "state\ntap BtnNoThanks\nframes 2\nnet-wait\nnet-wait\nquit\n";
    Outcome played =
        run(KORRIMO_WINDOW,
            "--seed 7 --data " + player + " --out " + out.string() + " --server " + server.url() + " --play",
            script);
    ASSERT_EQ(played.status, 0) << played.err;
    ASSERT_EQ(played.states.size(), 1u);
    EXPECT_EQ(played.states[0]["board"], end["board"]) << "the window played the probe's game";
    EXPECT_EQ(played.states[0]["score"], end["score"]);

    json rank;
    for (int tries = 0; tries < 20 && rank.is_null(); ++tries) {
        Outcome asked = run(KORRIMO_CLI, "play --seed 7 --data " + player + " --server " + server.url(),
                            "start\nseconds 3\nnet-wait\ntap BtnLeaderboard\nframes 1\nnet-wait\nstate\n");
        ASSERT_EQ(asked.status, 0) << asked.err;
        rank = asked.states.back()["rank"];
        if (rank.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(rank, 1);
}

TEST_F(WindowPlayTest, TheWindowKeepsItsMinimumSize) {
    Outcome r = window("start\nseconds 2\nwindow-size 120 90\nframes 5\nsnap smallest\nwindow-size 200 900\n"
                       "frames 5\nsnap narrow\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture smallest = load(out / "smallest.png"), narrow = load(out / "narrow.png");
    EXPECT_EQ(smallest.w, GameWindow::MIN_WIDTH);
    EXPECT_EQ(smallest.h, GameWindow::MIN_HEIGHT);
    EXPECT_EQ(narrow.w, GameWindow::MIN_WIDTH);
    EXPECT_EQ(narrow.h, 900);
}

TEST_F(WindowPlayTest, ResizeMinimiseAndNoSoundDeviceKeepTheGameRunning) {
    Outcome r =
        window("start\nseconds 3\nwindow-size 800 960\nframes 5\nsnap wide\nwindow-minimise\nframes 30\n"
               "window-restore\nframes 5\nwindow-size 540 1200\nframes 5\nsnap tall\nshoot 1\nstate\n",
               "data", "SDL_AUDIODRIVER=no-such-driver");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.states.size(), 1u);
    EXPECT_GT(r.states[0]["board"][6][1].get<int>(), 0) << "the shot after resizing reached the board";
    // Letterboxed: the reference picture in the middle, black bars beside or above it.
    Picture wide = load(out / "wide.png"), tall = load(out / "tall.png");
    ASSERT_EQ(wide.w, 800);
    ASSERT_EQ(tall.h, 1200);
    auto black = std::array<uint8_t, 3>{0, 0, 0};
    EXPECT_GE(count(wide, black, 0, 1, 0), 2 * 130 * 960); // the bars beside a 540-pixel picture
    // The bars are (800 - 540) / 2 = 130 pixels wide, so x = 50 and x = 750 lie in the left and
    // right bar and x = 400 in the picture.
    EXPECT_EQ(wide.at(50, 480), black);
    EXPECT_EQ(wide.at(750, 480), black);
    EXPECT_NE(wide.at(400, 480), black);
    // Here the bars are (1200 - 960) / 2 = 120 pixels high, so row 50 is in the upper one and row
    // 600 in the picture.
    EXPECT_EQ(tall.at(270, 50), black);
    EXPECT_NE(tall.at(270, 600), black);

    std::ifstream log(dir + "/data/game.log");
    int silent = 0;
    for (std::string l; std::getline(log, l);)
        silent += l.find("no sound device") != std::string::npos;
    // Exactly one line: the missing device must be reported, but not again for later sounds.
    EXPECT_EQ(silent, 1);
}

// The game as a player runs it (no script): closing the window saves the board as quitting
// does. The stored board starts in a spelling the game never writes, so a save shows.
TEST_F(WindowPlayTest, ClosingThePlayersWindowSavesTheBoard) {
    std::string spaced = mixedBoard();
    for (size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at += 2)
        spaced.insert(at + 1, " ");
    std::string data = dir + "/data";
    Outcome seed =
        run(KORRIMO_CLI, "play --data " + data, "pref int FisrtTime 1\npref str MapData " + spaced + "\n");
    ASSERT_EQ(seed.status, 0) << seed.err;

    // SDL turns the terminate signal into the window's close request.
    std::string command = std::string(KORRIMO_WINDOW) + " --data " + data + " 2>" + dir + "/err & pid=$!; " +
                          "sleep 3; kill -TERM $pid; wait $pid";
    // `wait` is the shell's last command, so the status seen here is the window program's own exit
    // code.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    Outcome after = run(KORRIMO_CLI, "play --data " + data, "start\nstate\n");
    ASSERT_EQ(after.status, 0) << after.err;
    ASSERT_EQ(after.states.size(), 1u);
    std::string saved = after.states[0]["map_data"];
    // A comma followed by a space is the seeded spelling; finding one means the stored text was
    // never replaced.
    EXPECT_EQ(saved.find(", "), std::string::npos) << "not saved on close: " << saved;
    EXPECT_EQ(json::parse(saved).size(), 15u);
}

TEST_F(WindowPlayTest, SecondGameOnTheSameDataFolderLeavesAtOnce) {
    fs::create_directories(dir + "/data");
    // Held by the test process itself until the end of the test, so the window program finds the
    // folder taken.
    InstanceLock first(dir + "/data");
    ASSERT_TRUE(first.held());
    Outcome r = window("start\nstate\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korrimo: the game is already open on " + dir + "/data\n");
    EXPECT_TRUE(r.states.empty());
    // The refusal has to come before the store and the log are opened, so neither file may have
    // been created.
    EXPECT_FALSE(fs::exists(dir + "/data/prefs.db"));
    EXPECT_FALSE(fs::exists(dir + "/data/game.log"));
}

} // namespace
} // namespace km::test
