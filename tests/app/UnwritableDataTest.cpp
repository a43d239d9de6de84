// The real game on a data folder it cannot write: the saved game is shown, the player is told
// once that progress is not kept, and the log's failure is said on standard error.
#include "ui/GameScenes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;

struct GameRun {
    int status = -1;
    std::vector<J> states;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(fd);
    return text;
}

// korrimo-cli play on a script; `limit` runs in the child just before the game starts. Its
// output goes through pipes, which no file limit touches.
GameRun play(const fs::path& dir, const fs::path& data, const std::string& script, void (*limit)()) {
    const fs::path in = dir / "script.play";
    std::ofstream(in) << script;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int fdIn = open(in.c_str(), O_RDONLY);
        if (fdIn < 0) _exit(120);
        dup2(fdIn, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (limit) limit();
        execl(KORRIMO_CLI, KORRIMO_CLI, "play", "--data", data.c_str(), "--seed", "5",
              static_cast<char*>(nullptr));
        _exit(121);
    }
    close(out[1]);
    close(err[1]);
    GameRun r;
    std::istringstream lines(drain(out[0]));
    r.err = drain(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::string line; std::getline(lines, line);)
        r.states.push_back(J::parse(line, nullptr, false));
    return r;
}

// A folder the game may read but not write, even when the tests run as root.
void readOnlyUser() {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(122);
}

// Every write that would grow a file fails, as on a full disk.
void fullDisk() {
    signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
}

struct Device {
    const char* name;
    void (*limit)();
    bool lockFolder;
};

class UnwritableDataTest : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-ro-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        mDir = tmpl;
        fs::permissions(mDir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        mData = mDir / "data";
        fs::create_directories(mData);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(mData, fs::perms::owner_all, ec);
        fs::remove_all(mDir, ec);
    }
    fs::path mDir, mData;
};

TEST_P(UnwritableDataTest, SavedGameIsShownAndThePlayerToldOnce) {
    const std::string setup = "pref int FisrtTime 1\npref int key_coin 777\npref str key_money 1000\nstart\n"
                              "seconds 2.5\nshoot 0\nshoot 0\nshoot 3\nstate\n";
    GameRun saved = play(mDir, mData, setup, nullptr);
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(saved.states.size(), 1u);
    const J& before = saved.states[0];
    ASSERT_NE(before["map_data"], nullptr);

    if (GetParam().lockFolder) {
        const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
        for (const auto& entry : fs::directory_iterator(mData))
            fs::permissions(entry.path(),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(mData, readOnly);
    }
    GameRun run =
        play(mDir, mData, "start\nseconds 2.5\nstate\nshoot 1\nseconds 3\nstate\n", GetParam().limit);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.states.size(), 2u) << run.err;
    const J& shown = run.states[0];
    for (const char* key : {"board", "coins", "score", "coin", "money", "hammer", "hand"})
        EXPECT_EQ(shown[key], before[key]) << key;
    EXPECT_EQ(shown["toast"], GameScenes::PROGRESS_NOT_SAVED);
    // Play goes on, in memory.
    EXPECT_NE(run.states[1]["board"], before["board"]);
    // The log could not take the store's complaint: standard error did, once each.
    EXPECT_NE(run.err.find("korrimo: cannot "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("the log"), run.err.rfind("the log")) << run.err;
    EXPECT_NE(run.err.find("E preferences: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("E preferences: "), run.err.rfind("E preferences: ")) << run.err;

    // Nothing of that session reached the store: the next start shows the saved game again.
    if (GetParam().lockFolder) fs::permissions(mData, fs::perms::owner_all);
    GameRun again = play(mDir, mData, "start\nseconds 2.5\nstate\n", nullptr);
    ASSERT_EQ(again.states.size(), 1u) << again.err;
    EXPECT_EQ(again.states[0]["board"], before["board"]);
    EXPECT_EQ(again.states[0]["toast"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Devices, UnwritableDataTest,
                         ::testing::Values(Device{"ReadOnlyFolder", readOnlyUser, true},
                                           Device{"FullDisk", fullDisk, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The game driven line by line through pipes, so the test can act between commands.
class LiveGame {
public:
    explicit LiveGame(const fs::path& data) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        fflush(nullptr);
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            signal(SIGXFSZ, SIG_IGN); // a file limit then fails the write instead of the process
            execl(KORRIMO_CLI, KORRIMO_CLI, "play", "--data", data.c_str(), "--seed", "9",
                  static_cast<char*>(nullptr));
            _exit(121);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        mIn = in[1];
        mOut = fdopen(out[0], "r");
        mErr = err[0];
    }
    ~LiveGame() { finish(); }
    // Sends the commands and reads the state line the last one prints.
    J run(const std::string& commands) {
        if (write(mIn, commands.data(), commands.size()) != ssize_t(commands.size())) return J();
        char* line = nullptr;
        size_t size = 0;
        J state;
        if (getline(&line, &size, mOut) > 0) state = J::parse(line, nullptr, false);
        free(line);
        return state;
    }
    // Only the soft limit: raising it again needs no privilege.
    void limitFiles(rlim_t bytes) {
        rlimit limit{bytes, RLIM_INFINITY};
        EXPECT_EQ(prlimit(mPid, RLIMIT_FSIZE, &limit, nullptr), 0);
    }
    // Quits; the exit status, with standard error in `err`.
    int finish() {
        if (mPid <= 0) return -1;
        close(mIn);
        err = drain(mErr);
        fclose(mOut);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err;

private:
    pid_t mPid = -1;
    int mIn = -1;
    FILE* mOut = nullptr;
    int mErr = -1;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(UnwritableDataMidGameTest, FullDiskIsLoggedOnceAndPlayGoesOnUntilSpaceReturns) {
    std::string tmpl = (fs::temp_directory_path() / "korrimo-full-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path data = tmpl;
    J full, later;
    {
        LiveGame game(data);
        const J first =
            game.run("pref int FisrtTime 1\npref str key_money 1000\nstart\nseconds 2.5\nshoot 0\nstate\n");
        ASSERT_TRUE(first.is_object());
        game.limitFiles(0);
        full = game.run("shoot 1\nshoot 2\nshoot 3\nshoot 4\nfocus-lost\nstate\n");
        ASSERT_TRUE(full.is_object());
        EXPECT_NE(full["board"], first["board"]);
        game.limitFiles(RLIM_INFINITY);
        later = game.run("seconds 2\nshoot 2\nstate\n");
        ASSERT_TRUE(later.is_object());
        ASSERT_EQ(game.finish(), 0) << game.err;
        std::ifstream log(data / "game.log");
        const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(count(game.err + logged, "preferences: could not save"), 1u) << game.err << logged;
    }
    // Once the disk had room again the store caught up: a restart shows the last state.
    LiveGame again(data);
    const J restored = again.run("start\nseconds 2.5\nstate\n");
    for (const char* key : {"board", "coins", "score", "coin", "hammer", "hand"})
        EXPECT_EQ(restored[key], later[key]) << key;
    EXPECT_EQ(again.finish(), 0) << again.err;
    std::error_code ec;
    fs::remove_all(data, ec);
}

} // namespace
} // namespace km::test
