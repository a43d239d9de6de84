// The real game killed (SIGKILL) at random moments of scripted play: a restart on the same
// data folder shows the last settled state, every value from the same moment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace km::test {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;

// Runs korrimo-cli play on a script; the state lines it printed. With killAfter set, the game
// is killed once it has printed that many lines and then run on for killDelayUs microseconds.
std::vector<std::string> play(const fs::path& data, const fs::path& script, uint32_t seed, int killAfter = -1,
                              unsigned killDelayUs = 0) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string seedText = std::to_string(seed);
    std::vector<std::string> args = {KORRIMO_CLI, "play", "--data", data.string(), "--seed", seedText};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int rc = posix_spawn(&child, KORRIMO_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::vector<std::string> lines;
    if (rc != 0) {
        close(out[0]);
        return lines;
    }
    std::string pending;
    bool killed = false;
    char buf[65536];
    for (;;) {
        if (!killed && killAfter >= 0 && int(lines.size()) >= killAfter) {
            usleep(killDelayUs);
            kill(child, SIGKILL);
            killed = true;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    close(out[0]);
    waitpid(child, nullptr, 0);
    return lines;
}

// The values a restart must bring back, all from one moment.
std::string kept(const std::string& line) {
    J s = J::parse(line, nullptr, false);
    if (!s.is_object()) return "unreadable: " + line;
    J k;
    for (const char* key : {"board", "coins", "score", "best", "coin", "current_coin", "money",
                            "current_money", "hammer", "hand"})
        k[key] = s.value(key, J());
    return k.dump();
}

// The lose panel is open: the game is over.
bool lost(const std::string& line) {
    J s = J::parse(line, nullptr, false);
    if (!s.is_object() || !s["views"].is_array()) return false;
    for (const J& v : s["views"])
        if (v == "LosePanel") return true;
    return false;
}

std::string emptyBoard() {
    return J{
        {"board", J::array({J::array({0, 0, 0, 0, 0}), J::array({0, 0, 0, 0, 0}), J::array({0, 0, 0, 0, 0}),
                            J::array({0, 0, 0, 0, 0}), J::array({0, 0, 0, 0, 0}), J::array({0, 0, 0, 0, 0}),
                            J::array({0, 0, 0, 0, 0})})}}
        .dump();
}

// A sanitized game starts some ten times slower: fewer lives there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int LIVES = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int LIVES = 3;
#else
constexpr int LIVES = 6;
#endif
#else
constexpr int LIVES = 6;
#endif

class KillRestartTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-kill-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        mDir = tmpl;
        fs::create_directories(mDir / "data");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }
    fs::path mDir;
};

TEST_P(KillRestartTest, RestartShowsTheLastSettledState) {
    std::mt19937 rng(GetParam());
    const fs::path data = mDir / "data";
    const fs::path copy = mDir / "copy";
    const fs::path script = mDir / "life.play";
    std::string restoredBy; // what the previous life's replay says the restart must show
    for (int life = 0; life < LIVES; ++life) {
        // Each life: the restored state first, then shots, focus losses and free-running
        // frames, with a state line after every settled shot.
        {
            std::ofstream s(script);
            // No envelope: its reward waits on the ad stand-in's thread, which a replay
            // cannot time exactly.
            if (life == 0) s << "pref int FisrtTime 1\npref str key_money 1000\n";
            s << "start\nseconds 2.5\nstate\n";
            for (int step = 0; step < 25; ++step) {
                const unsigned pick = rng() % 12;
                if (pick == 0) s << "focus-lost\n";
                if (pick == 1) s << "frames " << 1 + rng() % 20 << "\n";
                if (pick == 2) {
                    // An item on a block of the top row; an empty cell ends the script there.
                    s << (rng() % 2 ? "tap BtnHammer\n" : "tap BtnHand\n") << "frames 2\ntap-block 6 "
                      << rng() % 5 << "\nsettle\nstate\n";
                    continue;
                }
                s << "shoot " << rng() % 5 << "\nstate\n";
            }
        }
        fs::remove_all(copy);
        fs::copy(data, copy, fs::copy_options::recursive);

        const int killAfter = 1 + int(rng() % 20);
        const unsigned delayUs = rng() % 6000;
        const uint32_t seed = GetParam() * 100 + uint32_t(life);
        const std::vector<std::string> printed = play(data, script, seed, killAfter, delayUs);
        ASSERT_GE(printed.size(), 1u) << "life " << life;
        // The same life again on a copy of its data, undisturbed: every settled state it passes.
        const std::vector<std::string> replay = play(copy, script, seed);
        ASSERT_GE(replay.size(), printed.size()) << "life " << life;
        for (size_t i = 0; i < printed.size(); ++i)
            ASSERT_EQ(printed[i], replay[i]) << "life " << life << " line " << i << " does not replay";
        if (!restoredBy.empty()) {
            EXPECT_EQ(kept(printed[0]), restoredBy) << "life " << life << " restarted elsewhere";
        }

        // Killed after `printed` lines: the store holds that last state, or the next one if
        // the next shot was stored before its line was printed.
        std::ofstream(script) << "start\nseconds 2.5\nstate\n";
        const std::vector<std::string> restart = play(data, script, seed + 50);
        ASSERT_EQ(restart.size(), 1u) << "life " << life;
        const std::string restored = kept(restart[0]);
        const bool nextLoses = replay.size() > printed.size() && lost(replay[printed.size()]);
        if (lost(printed.back()) || nextLoses) {
            // A full board is never kept; how a lost game ends is the lose panel's business. Killed
            // before the losing shot was stored, the restart shows the board before that shot.
            const bool empty = J::parse(restart[0])["board"] == J::parse(kept(emptyBoard()))["board"];
            EXPECT_TRUE(empty || (!lost(printed.back()) && restored == kept(printed.back())))
                << "life " << life << " killed after " << printed.size() << " lines\nrestored: " << restored;
            break;
        }
        const std::string last = kept(printed.back());
        const std::string next = replay.size() > printed.size() ? kept(replay[printed.size()]) : last;
        EXPECT_TRUE(restored == last || restored == next)
            << "life " << life << " killed after " << printed.size() << " lines\nrestored: " << restored
            << "\nlast:     " << last << "\nnext:     " << next;
        restoredBy = restored;
    }
}

// Quitting while a shot resolves keeps the state from before it; once the shot has settled
// and its board is saved, the state after it.
TEST_F(KillRestartTest, QuitMidShotRestartsBeforeOrAfterTheShot) {
    const fs::path data = mDir / "data";
    const fs::path script = mDir / "quit.play";
    // A coin block under the shot: merging it pays, so score, coins and board all move.
    std::ofstream(script) << "pref int FisrtTime 1\npref str key_money 1000\n"
                             R"(pref str MapData [{"Num":2,"Row":6,"Column":1,"HaveCoin":true}])"
                             "\n";
    play(data, script, 1);
    std::ofstream(script) << "start\nseconds 2.5\nstate\nshoot 1\nstate\n";
    fs::copy(data, mDir / "base", fs::copy_options::recursive);
    const std::vector<std::string> whole = play(data, script, 1);
    ASSERT_EQ(whole.size(), 2u);
    const std::string before = kept(whole[0]), after = kept(whole[1]);
    ASSERT_NE(before, after);
    ASSERT_NE(J::parse(whole[1])["coin"], J::parse(whole[0])["coin"]) << "the shot should pay a coin";

    struct Case {
        int frames;
        const char* expect; // "before", "after" or "either"
    } const cases[] = {{0, "before"},  {1, "before"},  {10, "before"}, {20, "either"},
                       {30, "either"}, {45, "either"}, {300, "after"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("quit after " + std::to_string(c.frames) + " frames");
        const fs::path run = mDir / ("run" + std::to_string(c.frames));
        fs::copy(mDir / "base", run, fs::copy_options::recursive);
        // Column 1 of the board, in screen pixels.
        std::ofstream(script) << "start\nseconds 2.5\npress 328 400\nrelease 328 400\nframes " << c.frames
                              << "\nfocus-lost\nquit\n";
        play(run, script, 1);
        std::ofstream(script) << "start\nseconds 2.5\nstate\n";
        const std::vector<std::string> restart = play(run, script, 2);
        ASSERT_EQ(restart.size(), 1u);
        const std::string restored = kept(restart[0]);
        if (std::string(c.expect) == "before") {
            EXPECT_EQ(restored, before);
        } else if (std::string(c.expect) == "after") {
            EXPECT_EQ(restored, after);
        }
        EXPECT_TRUE(restored == before || restored == after) << restored;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KillRestartTest, ::testing::Values(11u, 12u, 13u, 14u, 15u, 16u));

} // namespace
} // namespace km::test
