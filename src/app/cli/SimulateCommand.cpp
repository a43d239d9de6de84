/*
 * Turns the command's arguments into one task per game, for each pairing of asset folder and bot,
 * and plays the tasks in forked child processes. A child reports through a pipe; runAll gathers
 * the bytes, rebuilds the result and hands it to the take callback in runSimulate in task order.
 * That callback runs in the parent, one game after another, so the set summaries, games.jsonl and
 * the replay files it fills need no locking. The two report files are built after the last game
 * has been taken.
 */
#include "app/cli/SimulateCommand.h"

#include "app/lab/LabReport.h"
#include "app/lab/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace km::cli {

namespace {

using lab::Bot;
using lab::GameResult;
using lab::GameSetup;

// The initialisers are the defaults for options left out. A jobs value of 0 stands for "not
// given", and parse replaces it before returning.
struct SimulateOptions {
    uint64_t games = 0;
    uint32_t seed = 1;
    std::string assetsDir;
    std::string compareDir;
    std::vector<Bot> bots{Bot::Greedy};
    unsigned jobs = 0;
    std::string outDir = "lab-report";
    std::optional<uint64_t> dumpGame;
};

// Kept apart from other runtime errors so that runSimulate can print the usage text for a bad
// argument and for nothing else.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts the text only when all of it is one number in range: "12x" stops from_chars before the
// end and is refused, as are empty text and a leading plus sign. The test against min comes before
// the unsigned comparison with max, because a negative v would turn into a huge unsigned value
// there.
template <class T> T number(const std::string& option, const std::string& text, T min, T max) {
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < (long long)min ||
        (unsigned long long)v > (unsigned long long)max)
        throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    return T(v);
}

SimulateOptions parse(const std::vector<std::string>& args) {
    SimulateOptions o;
    bool haveGames = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the option's value, so the loop's own ++i then lands on the next option.
        // The name a is a reference to the option's element and still names the option in error
        // messages after the step.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--games")
            o.games = number<uint64_t>(a, value(), 1, 100000000), haveGames = true;
        else if (a == "--seed")
            o.seed = number<uint32_t>(a, value(), 0, 0xffffffffu);
        else if (a == "--assets")
            o.assetsDir = value();
        else if (a == "--compare")
            o.compareDir = value();
        else if (a == "--jobs")
            o.jobs = number<unsigned>(a, value(), 1, 1024);
        else if (a == "--out")
            o.outDir = value();
        else if (a == "--dump-game")
            o.dumpGame = number<uint64_t>(a, value(), 0, 100000000);
        else if (a == "--bot") {
            // The list replaces the default bot, and a second --bot replaces the first one's list.
            o.bots.clear();
            std::string list = value();
            if (list == "all") list = "random,greedy,lookahead";
            std::stringstream in(list);
            std::string name;
            while (std::getline(in, name, ',')) {
                std::optional<Bot> b = lab::parseBot(name);
                if (!b) throw UsageError("--bot takes random, greedy, lookahead, a list of them or all");
                o.bots.push_back(*b);
            }
            // An empty value gives getline nothing to read, so the loop ends without a bot. Later
            // code divides by the number of bots and needs at least one.
            if (o.bots.empty()) throw UsageError("--bot needs a name");
        } else
            throw UsageError("unknown option " + a);
    }
    if (!haveGames) throw UsageError("--games N is required");
    // Checked after the loop because --games may follow --dump-game. Games count from 0, so with
    // --games 5 the highest K is 4.
    if (o.dumpGame && *o.dumpGame >= o.games) throw UsageError("--dump-game K needs K below --games");
    for (const std::string& dir : {o.assetsDir, o.compareDir})
        if (!dir.empty() && !std::filesystem::is_directory(dir)) throw UsageError(dir + " is not a folder");
    // hardware_concurrency may return 0 when the count is unknown; with 0 jobs runAll would launch
    // nothing and loop for ever.
    if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
    return o;
}

// The set number indexes the summaries in runSimulate. The task's own position in the list decides
// when its result is handed over.
struct Task {
    size_t set;
    GameSetup setup;
};

// One game in its own process: a fresh player, fresh statics, and a crash that stays there.
// The child sends each command as "L <line>" and at the end "R <result json>".
struct Running {
    // The parent owns both the process and the read end of its pipe until finish closes the one
    // and reaps the other.
    pid_t pid = -1;
    int fd = -1;
    size_t task = 0;
    // Raw bytes as read so far. A read may end in the middle of a line, so splitting waits until
    // the pipe has closed.
    std::string buffer;
};

// A pipe may take only part of the text in one call, so this goes on from where the last write
// ended. An interrupted call is tried again; other errors give false.
bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

Running launch(const Task& task, size_t index) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    // The child inherits a copy of the stdio buffers. Emptying them first keeps pending output
    // from being printed by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start a game process");
    if (pid == 0) {
        close(fds[0]);
        int out = fds[1];
        GameSetup setup = task.setup;
        // Each command goes into the pipe as it is issued, so the script up to a crash reaches the
        // parent even when no result follows.
        setup.onCommand = [out](const std::string& line) { writeAll(out, "L " + line + "\n"); };
        GameResult r = lab::playGame(setup);
        bool ok = writeAll(out, "R " + lab::gameFigures(r).dump() + "\n");
        // Leave without destructors: the game's statics belong to this one game.
        _exit(ok ? 0 : 3);
    }
    // The parent must drop its copy of the write end: while one is open, read would not report the
    // end of the stream after the child exits.
    close(fds[1]);
    return Running{pid, fds[0], index, {}};
}

// Draws the progress line, limited by time so that many short games don't flood the output: every
// 0.1 s at most on a terminal, every 5 s otherwise. The last update is printed regardless.
class Progress {
public:
    Progress(uint64_t total, std::ostream& err) : mTotal(total), mErr(err), mTty(isatty(STDERR_FILENO)) {}
    void update(uint64_t done, bool last = false) {
        auto now = std::chrono::steady_clock::now();
        double since = std::chrono::duration<double>(now - mLast).count();
        if (!last && since < (mTty ? 0.1 : 5.0)) return;
        mLast = now;
        double elapsed = std::chrono::duration<double>(now - mStart).count();
        double rate = elapsed > 0 ? double(done) / elapsed : 0;
        double left = rate > 0 ? double(mTotal - done) / rate : 0;
        // The total is at least 1, since parse refuses 0 games and an empty bot list. With 50 of
        // 200 games done, 30 * 50 / 200 gives 7.5, cut to 7 filled places.
        int width = 30, filled = int(double(width) * double(done) / double(mTotal));
        std::ostringstream line;
        line << "[" << std::string(size_t(filled), '#') << std::string(size_t(width - filled), '.') << "] "
             << done << "/" << mTotal << " games, " << std::fixed << std::setprecision(1) << rate
             << " games/s, " << std::setprecision(0) << left << " s left";
        // On a terminal the carriage return makes the next line overwrite this one, and only the
        // last gets a newline. In a log each update is a line of its own.
        mErr << (mTty ? "\r" : "") << line.str() << (mTty && !last ? "" : "\n") << std::flush;
    }

private:
    uint64_t mTotal;
    std::ostream& mErr;
    bool mTty;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mLast{};
};

// What a game process left: its figures (made up here for one that died) and its script.
struct Finished {
    nlohmann::json figures;
    std::vector<std::string> script;
};

// Runs every task with at most `jobs` game processes at once and hands each game over in task
// order, whatever order they finish in, so the output does not depend on `jobs`.
void runAll(const std::vector<Task>& tasks, unsigned jobs, std::ostream& err,
            const std::function<void(size_t, Finished&)>& take) {
    std::vector<Running> running;
    // Finished games that can't be handed over yet, keyed by task number. One slow early game
    // keeps the later ones here in memory.
    std::map<size_t, Finished> waiting;
    size_t next = 0, done = 0, handed = 0;
    Progress progress(tasks.size(), err);
    // Children inherit this setting over fork, so writing to a pipe nobody reads makes writeAll
    // return false instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    auto finish = [&](Running& r) {
        close(r.fd);
        int status = 0;
        // Collects the exit status for the crash message and removes the zombie process.
        waitpid(r.pid, &status, 0);
        Finished f;
        std::istringstream lines(r.buffer);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("L ", 0) == 0)
                f.script.push_back(line.substr(2));
            else if (line.rfind("R ", 0) == 0)
                f.figures = nlohmann::json::parse(line.substr(2), nullptr, false);
        }
        // Covers both a missing result line and a cut-off one: parsing with exceptions turned off
        // yields a discarded value, which is not an object.
        if (!f.figures.is_object()) {
            const GameSetup& setup = tasks[r.task].setup;
            GameResult dead;
            dead.index = setup.index;
            dead.seed = setup.seed;
            dead.bot = setup.bot;
            dead.failure = WIFSIGNALED(status) ? std::string("crash: ") + strsignal(WTERMSIG(status))
                                               : "crash: exit " + std::to_string(WEXITSTATUS(status));
            // The script stands in for the lost shot count. A comparison adds 0 or 1, so twelve
            // "shoot " lines give 12 shots, and the game is taken to have died in shot 12.
            for (auto& l : f.script)
                dead.shots += l.rfind("shoot ", 0) == 0;
            dead.failedShot = dead.shots;
            f.figures = lab::gameFigures(dead);
        }
        waiting.emplace(r.task, std::move(f));
        // Hands over the unbroken run that starts at the next number due. If games 1 and 2 ended
        // first they wait; when game 0 ends, all three go out here. The callback may move from the
        // entry, as it is erased right after.
        for (auto it = waiting.find(handed); it != waiting.end(); it = waiting.find(handed)) {
            take(handed, it->second);
            waiting.erase(it);
            ++handed;
        }
        ++done;
        progress.update(done, done == tasks.size());
    };
    while (done < tasks.size()) {
        while (running.size() < jobs && next < tasks.size()) {
            running.push_back(launch(tasks[next], next));
            ++next;
        }
        std::vector<pollfd> fds;
        for (auto& r : running)
            fds.push_back({r.fd, POLLIN, 0});
        // After an interrupted poll the revents fields are still the zeros set above, so the loop
        // below passes over every entry.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        // Goes backwards because erasing entry i shifts only later ones, which have been visited.
        // Going forwards, running and fds would stop matching after the first erase.
        for (size_t i = running.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(running[i].fd, buf, sizeof buf);
            if (n > 0) {
                running[i].buffer.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Reached at the end of the stream or on a read error. A hang-up alone is not enough,
            // since unread bytes may still be in the pipe.
            finish(running[i]);
            running.erase(running.begin() + long(i));
        }
    }
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

// The report without the raw per-game lists the page draws from.
nlohmann::ordered_json publicReport(nlohmann::ordered_json r) {
    for (auto& set : r["sets"])
        for (const char* key : {"_scores", "_shots", "_envelopes"})
            set.erase(key);
    // The argument was taken by value, so the caller's report keeps the lists that reportHtml
    // needs.
    return r;
}

} // namespace

int runSimulate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string tool = "korrimo-cli simulate";
    SimulateOptions o;
    try {
        o = parse(args);
    } catch (const UsageError& e) {
        err << tool << ": " << e.what() << "\n"
            << "usage: korrimo-cli simulate --games N [--seed S] [--assets DIR] [--compare DIR]\n"
               "         [--bot random|greedy|lookahead|LIST|all] [--jobs J] [--out DIR] [--dump-game K]\n";
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    // The folder itself is tested rather than ec, so one that existed before is accepted.
    if (!std::filesystem::is_directory(o.outDir)) {
        err << tool << ": cannot make " << o.outDir << "\n";
        return 2;
    }

    std::vector<lab::SetSummary> sets;
    std::vector<std::pair<std::string, std::string>> folders{
        {o.assetsDir.empty() ? "shipped" : o.assetsDir, o.assetsDir}};
    if (!o.compareDir.empty()) folders.push_back({o.compareDir, o.compareDir});
    std::vector<Task> tasks;
    for (auto& [label, dir] : folders)
        for (Bot bot : o.bots) {
            sets.emplace_back(label, bot);
            for (uint64_t k = 0; k < o.games; ++k) {
                GameSetup setup;
                setup.index = k;
                // The seed depends on the run seed and k but not on bot or folder, so game k has
                // the same seed in each set and the sets compare like with like.
                setup.seed = lab::gameSeed(o.seed, k);
                setup.bot = bot;
                setup.assetsDir = dir;
                tasks.push_back({sets.size() - 1, setup});
            }
        }

    std::filesystem::path dir(o.outDir);
    // Opened before the first game, so a folder that can't be written is noticed before time is
    // spent on playing.
    std::ofstream games(dir / "games.jsonl", std::ios::binary);
    if (!games) {
        err << tool << ": cannot write into " << o.outDir << "\n";
        return 2;
    }
    int failed = 0;
    std::string writeError;
    auto take = [&](size_t i, Finished& f) {
        const Task& t = tasks[i];
        const nlohmann::json& g = f.figures;
        sets[t.set].add(g);
        // Sets were added folder by folder, so dividing by the bot count gives the folder back:
        // with 2 bots, sets 0 and 1 belong to folder 0 and sets 2 and 3 to folder 1.
        nlohmann::ordered_json line{{"set", folders[t.set / o.bots.size()].first}};
        for (const char* key : {"index", "seed", "bot", "score", "shots", "highest", "envelopes",
                                "coins_earned", "money", "exhausted", "failure"})
            line[key] = g[key];
        games << line.dump() << "\n";
        std::string failure = g["failure"].get<std::string>();
        // A game asked for by number is dumped once in each set; a failed game is dumped whether
        // asked for or not.
        bool dump = (o.dumpGame && *o.dumpGame == t.setup.index) || !failure.empty();
        if (!dump) return;
        GameResult r;
        r.index = t.setup.index;
        r.seed = t.setup.seed;
        r.bot = t.setup.bot;
        r.failure = failure;
        r.failedShot = g["failed_shot"].get<int>();
        r.script = std::move(f.script);
        // Bot name and the compare suffix keep apart files for the same game number from different
        // sets.
        std::string stem = "game-" + std::to_string(r.index) + "-" + lab::botName(r.bot) +
                           (t.set >= o.bots.size() ? "-compare" : "");
        std::filesystem::path file = dir / (stem + ".play");
        if (!failure.empty()) {
            ++failed;
            err << tool << ": game " << r.index << " (" << lab::botName(r.bot) << ", seed " << r.seed
                << ") failed at shot " << r.failedShot << ": " << failure << "; replay: " << file.string()
                << "\n";
        }
        // A failed write is remembered instead of stopping the run, so the remaining games still
        // count; it leads to exit code 2 at the end.
        if (!writeFile(file, lab::replayScript(r))) writeError = "cannot write " + file.string();
    };
    try {
        runAll(tasks, o.jobs, err, take);
    } catch (const std::exception& e) {
        err << tool << ": " << e.what() << "\n";
        return 2;
    }
    // Closing flushes the last buffered lines, so the test of games below also notices a write
    // that fails this late.
    games.close();
    nlohmann::ordered_json rep = lab::report(sets, o.seed, o.games);
    if (!writeError.empty() || !games || !writeFile(dir / "report.json", publicReport(rep).dump(1) + "\n") ||
        !writeFile(dir / "report.html", lab::reportHtml(rep))) {
        err << tool << ": " << (writeError.empty() ? "cannot write the report into " + o.outDir : writeError)
            << "\n";
        return 2;
    }
    out << "wrote " << (dir / "report.json").string() << " and " << (dir / "report.html").string() << "\n";
    return failed ? 1 : 0;
}

} // namespace km::cli
