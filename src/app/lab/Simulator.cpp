/*
 * Plays whole games through the script driver, one command at a time, and gathers figures for each
 * game. A loop looks at the topmost view and answers it: a shot on the board, an opened envelope,
 * a declined lose panel. Before a shot the settled board is read into a plain grid, checked, and
 * handed to one of three column choosers. The lookahead chooser forks the process and plays each
 * open column in a child, so the real game is untouched by the trials. The first failure, the lose
 * panel or a shot limit ends the loop.
 */
#include "app/lab/Simulator.h"

#include "app/ScriptDriver.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "engine/Input.h"
#include "gameplay/Block.h"
#include "gameplay/GameConstant.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "ui/UIManager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <sstream>

namespace km::lab {

namespace {

constexpr int ROWS = GameConstant::ROW;
constexpr int COLUMNS = GameConstant::COLUMN;
using Board = std::array<std::array<int, COLUMNS>, ROWS>; // [row][column], 0 = empty

// Copies the blocks under the panel into a grid indexed by row and column. Blocks whose
// coordinates lie outside the grid are left out, and cells without a block stay 0.
Board readBoard(GamePanel& panel) {
    Board b{};
    std::vector<Block*> blocks;
    panel.gameObject().getComponentsInChildren(blocks, false);
    for (Block* k : blocks)
        if (k->row >= 0 && k->row < ROWS && k->column >= 0 && k->column < COLUMNS)
            b[k->row][k->column] = k->mNum;
    return b;
}

int freeCells(const Board& b) {
    int n = 0;
    for (auto& row : b)
        for (int v : row)
            n += v == 0;
    return n;
}

// Rows fill from the top (row 6) down, so a column's blocks must be the top rows, without a
// gap; every number a power of two of at least 2; no two blocks in one cell.
std::string checkBoard(GamePanel& panel) {
    std::vector<Block*> blocks;
    panel.gameObject().getComponentsInChildren(blocks, false);
    Board seen{};
    for (Block* k : blocks) {
        if (k->row < 0 || k->row >= ROWS || k->column < 0 || k->column >= COLUMNS) continue;
        if (seen[k->row][k->column]) return "two blocks in one cell";
        // A power of two has a single bit set, so and-ing it with itself minus one gives 0: 8 & 7
        // is 0, while 6 & 5 is 4 and is reported.
        if (k->mNum < 2 || (k->mNum & (k->mNum - 1)) != 0) return "a block shows " + std::to_string(k->mNum);
        seen[k->row][k->column] = k->mNum;
    }
    // Comparing each cell with the one above it is enough, since any gap has an empty cell
    // directly above some block. The top row has nothing above it, so the loop stops one row
    // short.
    for (int c = 0; c < COLUMNS; ++c)
        for (int r = 0; r + 1 < ROWS; ++r)
            if (seen[r][c] && !seen[r + 1][c])
                return "a gap above the block at row " + std::to_string(r) + ", column " + std::to_string(c);
    return {};
}

// Reads the two-decimal text digit by digit and skips the point, so "12.34" becomes 1234 without
// going through floating point. A leading minus sign is put back at the end.
int64_t cents(const Money& m) {
    std::string t = m.toF2();
    bool negative = !t.empty() && t[0] == '-';
    int64_t v = 0;
    for (char ch : t)
        if (ch >= '0' && ch <= '9') v = v * 10 + (ch - '0');
    return negative ? -v : v;
}

std::string topView() {
    auto names = UIManager::Instance().viewNames();
    return names.empty() ? std::string() : names.back();
}

bool activeNamed(ScriptDriver& driver, const char* name) {
    GameObject* o = driver.host().engine().find(name);
    return o && o->activeInHierarchy();
}

// Counts the blocks in the column, which gives the landing row only because checkBoard has ruled
// out gaps. With rows 0 to 6, an empty column lands in row 6 and one holding two blocks lands in
// row 4.
int landing(const Board& b, int c) {
    int n = 0;
    for (int r = 0; r < ROWS; ++r)
        n += b[r][c] != 0;
    return ROWS - 1 - n; // -1 when the column is full
}

std::vector<int> openColumns(const Board& b) {
    std::vector<int> open;
    for (int c = 0; c < COLUMNS; ++c)
        if (landing(b, c) >= 0) open.push_back(c);
    return open;
}

// Compares the ready number with the four neighbours of the landing cell, skipping those off the
// grid. A full column has no landing cell and gives false.
bool landsBesideEqual(const Board& b, int c, int ready) {
    int r = landing(b, c);
    if (r < 0) return false;
    for (auto [dr, dc] : {std::pair{1, 0}, {-1, 0}, {0, -1}, {0, 1}}) {
        int rr = r + dr, cc = c + dc;
        if (rr >= 0 && rr < ROWS && cc >= 0 && cc < COLUMNS && b[rr][cc] == ready) return true;
    }
    return false;
}

bool hasMergingColumn(const Board& b, int ready) {
    for (int c = 0; c < COLUMNS; ++c)
        if (landsBesideEqual(b, c, ready)) return true;
    return false;
}

// Takes the leftmost column where the block would land beside its equal, otherwise the one with
// the most free cells. The strict comparison leaves ties with the leftmost column, and -1 comes
// back only when no column is open.
int greedyColumn(const Board& b, int ready) {
    int best = -1, bestFree = -1;
    for (int c : openColumns(b)) {
        if (landsBesideEqual(b, c, ready)) return c;
        int r = landing(b, c);
        if (r + 1 > bestFree) best = c, bestFree = r + 1;
    }
    return best;
}

// What a shot into one column leads to, found by playing it on a copy of this process.
struct Outcome {
    int freeCells = -1; // -1: the copy could not say
    int scoreGain = 0;
    bool nextMerges = false; // the next ready number has a landing cell beside its equal
    int columnFree = 0;      // free cells left in the column shot into
};

bool hasMergingColumn(const Board& b, int ready);

// The lookahead's measure, in this order: free cells once the shot has resolved (a full
// board ends the game), the score the shot earned, whether the next number can merge at
// once, and room left in the column shot into (keeps the stacks level).
long value(const Outcome& o) {
    // A failed trial scores -1, below every finished one but above the -2 that lookaheadColumn
    // starts from, so a column is still chosen when every trial fails.
    if (o.freeCells < 0) return -1;
    // The weights keep the measures from overtaking each other: a capped score gain adds at most
    // 999900, less than one free cell. For example 12 free cells, a gain of 64, a merge next and 3
    // cells left in the column give 12006413.
    return long(o.freeCells) * 1000000 + long(std::min(o.scoreGain, 9999)) * 100 + (o.nextMerges ? 10 : 0) +
           o.columnFree;
}

// Forks, shoots into the column in the child, and gets the Outcome back as raw bytes through a
// pipe. A failed pipe, fork or child yields the default Outcome, whose freeCells is -1.
Outcome tryColumn(ScriptDriver& driver, GamePanel& panel, int column) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]), close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // The copy: the ad stand-in's worker did not come along, so the engine steps on its
        // own, without ad frames, and the copy leaves without running any destructor.
        close(fds[0]);
        Engine& e = driver.host().engine();
        int before = DataManager::getCurrentScore();
        // initX holds the column's position in the panel's own coordinates, so it is transformed
        // to world coordinates before being used as the press point.
        Vec2 at = panel.gameObject().rect().localToWorld().apply({float(panel.initX[size_t(column)]), 0});
        e.input().press(at);
        e.input().release(at);
        Outcome o;
        // At most 3600 steps of 1/60 second, one minute of game time, so a board that never
        // settles cannot keep the child running. Leaving the game screen also ends the wait.
        for (int i = 0; i < 60 * 60; ++i) {
            e.step(1.0 / 60.0);
            if (topView() != "GameScenes") break;
            if (driver.settled()) break;
        }
        if (GamePanel* p = GamePanel::Existing()) {
            Board after = readBoard(*p);
            // The lose panel counts as 0 free cells whatever the grid holds, which ranks a losing
            // shot below any that leaves room.
            o.freeCells = topView() == "LosePanel" ? 0 : freeCells(after);
            o.scoreGain = DataManager::getCurrentScore() - before;
            o.columnFree = landing(after, column) + 1;
            GameManager* gm = GameManager::Existing();
            o.nextMerges = gm && gm->ReadyBlock() && hasMergingColumn(after, gm->ReadyBlock()->Content);
        }
        ssize_t w = write(fds[1], &o, sizeof o);
        _exit(w == ssize_t(sizeof o) ? 0 : 1);
    }
    // The parent must drop its own write end before reading. Otherwise a child that dies without
    // writing would leave the read waiting for ever instead of reaching end of file.
    close(fds[1]);
    Outcome o;
    if (read(fds[0], &o, sizeof o) != ssize_t(sizeof o)) o = {};
    close(fds[0]);
    int status = 0;
    // Collects the finished child, so that no zombie process remains after each trial.
    waitpid(pid, &status, 0);
    return o;
}

int lookaheadColumn(ScriptDriver& driver, GamePanel& panel, const Board& b) {
    int best = -1;
    long bestValue = -2;
    for (int c : openColumns(b)) {
        long v = value(tryColumn(driver, panel, c));
        if (v > bestValue) best = c, bestValue = v;
    }
    return best;
}

class Game {
public:
    // The bot's generator starts from a value derived from the game seed, so the same setup
    // repeats the same random choices.
    explicit Game(const GameSetup& setup)
        : mSetup(setup), mBotRandom(setup.seed ^ 0x9e3779b9u),
          mDriver(options(setup), mOut, nullptr, ScriptDriver::Store::Memory) {
        mResult.index = setup.index;
        mResult.seed = setup.seed;
        mResult.bot = setup.bot;
    }

    GameResult play() {
        try {
            run("start");
            run("seconds 2.5");
            while (mResult.failure.empty() && !mOver)
                step();
        } catch (const ScriptError& e) {
            // A script error that mentions settling is filed as "stuck", any other as "script", so
            // the prefix tells the two kinds apart.
            fail(std::string(e.what()).find("settle") != std::string::npos
                     ? "stuck: " + std::string(e.what())
                     : std::string("script: ") + e.what());
        }
        // mScoreAtEnd stays 0 unless the lose panel was reached, so for other endings the maximum
        // keeps the score followed shot by shot. The result is then moved out, so play is meant
        // for one call per Game.
        mResult.score = std::max(mResult.score, mScoreAtEnd);
        mResult.exhausted = RewardManager::getNextReward().reward.isZero();
        return std::move(mResult);
    }

private:
    static GameOptions options(const GameSetup& setup) {
        GameOptions o;
        o.seed = setup.seed;
        o.assetsDir = setup.assetsDir;
        return o;
    }

    // Records and announces the command before executing it, so one that throws is still the last
    // line of the script.
    void run(const std::string& line) {
        mResult.script.push_back(line);
        if (mSetup.onCommand) mSetup.onCommand(line);
        mDriver.execute(line);
    }

    // Keeps only the first failure, along with the number of shots taken by then; later calls
    // change nothing.
    void fail(const std::string& why) {
        if (!mResult.failure.empty()) return;
        mResult.failure = why;
        mResult.failedShot = mResult.shots;
    }

    void step() {
        std::string view = topView();
        if (view == "GameScenes") return shoot();
        if (view == "RedBagPanel") return envelope();
        if (view == "LosePanel") {
            // The score is read before the tap, while the finished game is still on screen.
            mScoreAtEnd = DataManager::getCurrentScore();
            run("tap BtnNoThanks");
            run("frames 1");
            mOver = true;
            return;
        }
        if (view == "LoadingScenes") return run("frames 30");
        fail("invariant: unexpected view '" + view + "'");
    }

    void shoot() {
        // Settling is a turn of its own: step runs again afterwards and looks at the view anew,
        // since an envelope or the lose panel may have come up meanwhile.
        if (!mDriver.settled()) return run("settle");
        GamePanel* panel = GamePanel::Existing();
        if (!panel) return fail("invariant: no board on the game screen");
        if (std::string bad = checkBoard(*panel); !bad.empty()) return fail("invariant: " + bad);
        // Tested before maxShots, so a game that reaches both limits at once ends quietly rather
        // than as "too long".
        if (mSetup.stopAfter > 0 && mResult.shots >= mSetup.stopAfter) {
            mOver = true;
            return;
        }
        if (mResult.shots >= mSetup.maxShots) return fail("too long");
        Board b = readBoard(*panel);
        GameManager* gm = GameManager::Existing();
        int ready = gm && gm->ReadyBlock() ? gm->ReadyBlock()->Content : 0;
        int column = -1;
        std::vector<int> open = openColumns(b);
        if (open.empty()) return fail("invariant: a full board on the game screen");
        switch (mSetup.bot) {
        case Bot::Random:
            column = open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(mBotRandom)];
            break;
        case Bot::Greedy:
            column = greedyColumn(b, ready);
            break;
        case Bot::Lookahead:
            column = lookaheadColumn(mDriver, *panel, b);
            break;
        }
        if (column < 0) column = open.front();

        // Counters are read before the shot so that the differences afterwards belong to this shot
        // alone.
        int mergesBefore = DataManager::getMergeNum();
        int coinBefore = DataManager::getCoin();
        int scoreBefore = DataManager::getCurrentScore();
        run("shoot " + std::to_string(column));
        ++mResult.shots;
        int score = DataManager::getCurrentScore();
        if (score < scoreBefore) fail("invariant: the score fell from " + std::to_string(scoreBefore));
        mResult.score = std::max(mResult.score, score);
        mResult.merges.push_back(DataManager::getMergeNum() - mergesBefore);
        // A falling coin count adds 0, so the total never decreases.
        mResult.coinsEarned += std::max(0, DataManager::getCoin() - coinBefore);
        mResult.moneyCents.push_back(cents(DataManager::getMoney()));
        if (GamePanel* p = GamePanel::Existing())
            for (auto& row : readBoard(*p))
                for (int v : row)
                    mResult.highest = std::max(mResult.highest, v);
    }

    // Opens the envelope (behind an ad once the balance is not zero), takes the money and goes
    // back to the board. An ad not ready yet is asked for again a second later.
    void envelope() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (activeNamed(mDriver, "BtnContinue")) {
                run("tap BtnContinue");
                run("frames 1");
                ++mResult.envelopes;
                // The envelope's money is credited to the shot that led to it by overwriting that
                // shot's balance. The list is empty if an envelope shows before any shot.
                if (!mResult.moneyCents.empty()) mResult.moneyCents.back() = cents(DataManager::getMoney());
                return;
            }
            if (activeNamed(mDriver, "BtnOpen")) run("tap BtnOpen");
            run("seconds 1");
            if (topView() != "RedBagPanel") return;
        }
        fail("stuck: the red envelope never opened");
    }

    GameSetup mSetup;
    std::mt19937 mBotRandom; // the bot's own draws, apart from the game's
    std::ostringstream mOut;
    // Declared after mOut because the driver is given that stream on construction, and members are
    // built in declaration order.
    ScriptDriver mDriver;
    GameResult mResult;
    int mScoreAtEnd = 0;
    bool mOver = false;
};

} // namespace

const char* botName(Bot bot) {
    switch (bot) {
    case Bot::Random:
        return "random";
    case Bot::Greedy:
        return "greedy";
    case Bot::Lookahead:
        return "lookahead";
    }
    return "?";
}

// Compares against botName, so both directions share one set of names. A new bot has to be added
// to this list as well.
std::optional<Bot> parseBot(const std::string& name) {
    for (Bot b : {Bot::Random, Bot::Greedy, Bot::Lookahead})
        if (name == botName(b)) return b;
    return std::nullopt;
}

uint32_t gameSeed(uint32_t runSeed, uint64_t index) {
    // splitmix64 over (seed, index): neighbouring games get unrelated seeds.
    uint64_t z = (uint64_t(runSeed) << 32 | 0x5bd1e995u) + (index + 1) * 0x9e3779b97f4a7c15ull;
    // Each step folds high bits into low ones and multiplies, so a change in the index spreads
    // over the whole word. The seed is bits 16 to 47 of the result.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

GameResult playGame(const GameSetup& setup) {
    Game game(setup);
    return game.play();
}

std::string replayScript(const GameResult& result) {
    std::ostringstream s;
    s << "# Game " << result.index << " of a simulation, bot " << botName(result.bot) << ".\n"
      << "# Replay: korrimo-cli play --seed " << result.seed << " THIS_FILE\n";
    if (!result.failure.empty())
        s << "# Failed at shot " << result.failedShot << ": " << result.failure << "\n";
    for (const std::string& line : result.script)
        s << line << "\n";
    s << "state\n";
    return s.str();
}

} // namespace km::lab
