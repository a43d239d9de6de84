/*
 * Plays many games with bots and writes a statistical report, with an optional second table folder
 * for comparison. The arguments are parsed and checked first, then every table folder is loaded,
 * and only then do games run. Each pair of folder and bot forms a set, and one running game number
 * encodes both the set and the game within it. Worker results come back through a callback that
 * adds them to their set, appends a line to games.jsonl and saves replay scripts. The report files
 * are written last, from the summed sets.
 */
#include "app/cli/SimulateCommand.h"

#include "app/lab/LabReport.h"
#include "app/lab/Simulator.h"

#include <unistd.h>

#include <algorithm>

#include <charconv>
#include <chrono>
#include <cstdio>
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

// Zero `jobs` means not given, which works because the option itself accepts nothing below 1.
// `dumpGame` is optional rather than zero by default because game 0 is a valid choice.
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

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole text must be a number: for "12x" parsing stops at the x, short of the end, and the
// value is refused. The lower bound is compared as signed, so "-1" fails there before the cast to
// unsigned for the upper bound.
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
        // Moves `i` on to the value, so the loop's own increment then skips it. `a` still refers
        // to the option's name, which the messages need.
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
            // Drops the default bot, or those of an earlier --bot, so the last one given wins. A
            // name listed twice stays twice and makes two sets.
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
            if (o.bots.empty()) throw UsageError("--bot needs a name");
        } else
            throw UsageError("unknown option " + a);
    }
    // These checks wait until all arguments are read, so the options may come in any order. Games
    // count from 0: with --games 100 the highest K is 99.
    if (!haveGames) throw UsageError("--games N is required");
    if (o.dumpGame && *o.dumpGame >= o.games) throw UsageError("--dump-game K needs K below --games");
    for (const std::string& dir : {o.assetsDir, o.compareDir})
        if (!dir.empty() && !std::filesystem::is_directory(dir)) throw UsageError(dir + " is not a folder");
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one job.
    if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
    return o;
}

// Shows a bar with rate and time left. The total must not be zero, as the bar divides by it; parse
// ensures this by requiring at least one game and one bot.
class Progress {
public:
    Progress(uint64_t total, std::ostream& err) : mTotal(total), mErr(err), mTty(isatty(STDERR_FILENO)) {}
    void update(uint64_t done, bool last = false) {
        auto now = std::chrono::steady_clock::now();
        double since = std::chrono::duration<double>(now - mLast).count();
        // Limits output to ten updates a second on a terminal and one every 5 seconds elsewhere,
        // where each update adds a line. The last update is let through whatever the time.
        if (!last && since < (mTty ? 0.1 : 5.0)) return;
        mLast = now;
        double elapsed = std::chrono::duration<double>(now - mStart).count();
        double rate = elapsed > 0 ? double(done) / elapsed : 0;
        double left = rate > 0 ? double(mTotal - done) / rate : 0;
        // With 300 of 1200 games done after 10 s, the rate is 30 games/s, 30 s are left, and 7.5
        // rounds down to 7 filled cells of 30.
        int width = 30, filled = int(double(width) * double(done) / double(mTotal));
        std::ostringstream line;
        line << "[" << std::string(size_t(filled), '#') << std::string(size_t(width - filled), '.') << "] "
             << done << "/" << mTotal << " games, " << std::fixed << std::setprecision(1) << rate
             << " games/s, " << std::setprecision(0) << left << " s left";
        // On a terminal the carriage return redraws the same line, and only the last update ends
        // it.
        mErr << (mTty ? "\r" : "") << line.str() << (mTty && !last ? "" : "\n") << std::flush;
    }

private:
    uint64_t mTotal;
    std::ostream& mErr;
    bool mTty;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mLast{};
};

// A failed open needs no check of its own: the write then does nothing and the stream still tests
// false.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

// The report without the raw per-game lists the page draws from.
nlohmann::ordered_json publicReport(nlohmann::ordered_json r) {
    // `r` is a copy, so the caller's report keeps these lists for the HTML page.
    for (auto& set : r["sets"])
        for (const char* key : {"_scores", "_shots", "_envelopes"})
            set.erase(key);
    return r;
}

} // namespace

// Returns 2 when the arguments, tables, run or output fail, 1 when the report was written but some
// game failed, and 0 otherwise.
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
    // The folder's presence decides, not `ec`, so one that already exists is fine.
    if (!std::filesystem::is_directory(o.outDir)) {
        err << tool << ": cannot make " << o.outDir << "\n";
        return 2;
    }

    std::vector<lab::SetSummary> sets;
    std::vector<std::pair<std::string, std::string>> folders{
        {o.assetsDir.empty() ? "shipped" : o.assetsDir, o.assetsDir}};
    if (!o.compareDir.empty()) folders.push_back({o.compareDir, o.compareDir});
    // Parallel to `folders`, and filled completely before any game is set up: the setups point
    // into this vector, and growing it later could move the tables.
    std::vector<lab::LabTables> tables;
    for (auto& [label, folder] : folders) {
        try {
            tables.push_back(lab::loadTables(folder));
        } catch (const std::exception& e) {
            err << tool << ": the tables of " << label << " cannot be played: " << e.what() << "\n";
            return 2;
        }
    }
    for (size_t f = 0; f < folders.size(); ++f)
        for (Bot bot : o.bots)
            sets.emplace_back(folders[f].first, bot);
    // Games are numbered set by set; each set plays the same seeds.
    const size_t total = sets.size() * size_t(o.games);
    // Relies on `sets` being ordered by folder, then bot. With 100 games, two bots and two
    // folders, i = 250 gives set 2, game 50, the first bot and the second folder's tables.
    auto setupOf = [&](size_t i) {
        const size_t set = i / o.games;
        GameSetup setup;
        setup.index = i % o.games;
        setup.seed = lab::gameSeed(o.seed, setup.index);
        setup.bot = o.bots[set % o.bots.size()];
        setup.tables = &tables[set / o.bots.size()];
        return setup;
    };

    std::filesystem::path dir(o.outDir);
    // Opened before the run, so an unwritable folder is reported before any game is played.
    std::ofstream games(dir / "games.jsonl", std::ios::binary);
    if (!games) {
        err << tool << ": cannot write into " << o.outDir << "\n";
        return 2;
    }
    int failed = 0;
    std::string writeError;
    Progress progress(total, err);
    // The figures are made on the game's own thread; only adding them up is serial.
    auto prepare = [](lab::GameResult& r) { r.figures = lab::gameFigures(r); };
    // Changes the sets, the file and the counters without a lock, and counts i + 1 games as done,
    // so it depends on being called one at a time in order of `i`.
    auto take = [&](size_t i, GameResult& r) {
        const size_t set = i / o.games;
        const nlohmann::json& g = r.figures;
        sets[set].add(g);
        nlohmann::ordered_json line{{"set", folders[set / o.bots.size()].first}};
        // `g` is const, so looking up a missing key is undefined behaviour: gameFigures must
        // supply each of these.
        for (const char* key : {"index", "seed", "bot", "score", "shots", "highest", "envelopes",
                                "coins_earned", "money", "exhausted", "failure"})
            line[key] = g[key];
        games << line.dump() << "\n";
        progress.update(i + 1, i + 1 == total);
        // The chosen index matches once in every set, so one K saves a replay per bot and folder.
        // Failed games are saved without being asked for.
        bool dump = (o.dumpGame && *o.dumpGame == r.index) || !r.failure.empty();
        if (!dump) return;
        // Bot and suffix keep the sets' files apart. With two bots, sets 2 and 3 belong to the
        // compared folder.
        std::string stem = "game-" + std::to_string(r.index) + "-" + lab::botName(r.bot) +
                           (set >= o.bots.size() ? "-compare" : "");
        std::filesystem::path file = dir / (stem + ".play");
        if (!r.failure.empty()) {
            ++failed;
            err << tool << ": game " << r.index << " (" << lab::botName(r.bot) << ", seed " << r.seed
                << ") failed at shot " << r.failedShot << ": " << r.failure << "; replay: " << file.string()
                << "\n";
        }
        // A failed write doesn't stop the run; the message is kept and turns into exit status 2 at
        // the end.
        if (!writeFile(file, lab::replayScript(r))) writeError = "cannot write " + file.string();
    };
    try {
        lab::runGames(total, setupOf, o.jobs, take, prepare);
    } catch (const std::exception& e) {
        err << tool << ": " << e.what() << "\n";
        return 2;
    }
    // Closing flushes what is still buffered, so the test of `games` below also catches a late
    // write error.
    games.close();
    nlohmann::ordered_json rep = lab::report(sets, o.seed, o.games);
    // Evaluated left to right: after an earlier failure neither report is written, and the HTML
    // follows only once the JSON has succeeded.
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
