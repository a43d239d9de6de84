/*
 * Plays whole games with a bot directly on the board model, checks the board after each finished
 * shot, and turns a game's record into a replay script. The tables are read first, through
 * process-wide loaders; after that, worker threads draw game indexes, ask the caller for each
 * setup and play it. Results wait in a map until the calling thread can take them in index order.
 * Within a game, a turn runs from the bot's column through the board's shot and the rule check to
 * the envelopes and the loss, and each step is added to the record as it happens.
 */
#include "app/lab/Simulator.h"

#include "economy/RewardManager.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/TableCheck.h"
#include "net/HttpDataManager.h"
#include "platform/resources.h"
#include "tables/TemplateMgr.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace km::lab {

namespace {

constexpr int ROWS = BoardModel::ROWS;
constexpr int COLUMNS = BoardModel::COLUMNS;

// Drops everything but the digits of the two-decimal text, so "12.34" becomes 1234 and "-0.50"
// becomes -50. The sign comes from the first character alone.
int64_t cents(const Money& m) {
    std::string t = m.toF2();
    bool negative = !t.empty() && t[0] == '-';
    int64_t v = 0;
    for (char ch : t)
        if (ch >= '0' && ch <= '9') v = v * 10 + (ch - '0');
    return negative ? -v : v;
}

int freeCells(const BoardModel& b) {
    return BoardModel::CELLS - b.blockCount();
}

// Tests the four neighbours of the cell where a shot into column c would come to rest. A column
// that can't take a shot has a negative landing row and counts as no match.
bool landsBesideEqual(const BoardModel& b, int c, int32_t ready) {
    int r = b.landingRow(c);
    if (r < 0) return false;
    for (auto [dr, dc] : {std::pair{1, 0}, {-1, 0}, {0, -1}, {0, 1}}) {
        BoardCell n{r + dr, c + dc};
        // The edge test must come first: in column 0 the left neighbour is column -1, which at()
        // must not be asked for.
        if (n.inside() && b.at(n).num == ready) return true;
    }
    return false;
}

bool hasMergingColumn(const BoardModel& b) {
    for (int c = 0; c < COLUMNS; ++c)
        if (landsBesideEqual(b, c, b.ready())) return true;
    return false;
}

} // namespace

int greedyColumn(const BoardModel& b) {
    int best = -1, bestFree = -1;
    for (int c = 0; c < COLUMNS; ++c) {
        int r = b.landingRow(c);
        if (r < 0) continue;
        // The first merging column wins at once; a later one with more room isn't compared.
        if (landsBesideEqual(b, c, b.ready())) return c;
        // Blocks hang from the top row, so a landing row of 3 means rows 0 to 3 are free, four
        // cells. The strict comparison keeps the leftmost column on a tie.
        if (r + 1 > bestFree) best = c, bestFree = r + 1;
    }
    return best;
}

namespace {

// The lookahead's measure, in this order: free cells once the shot has resolved (a lost board
// has none), the score the shot earned, whether the next number can merge at once, and room
// left in the column shot into (keeps the stacks level).
long value(int free, int scoreGain, bool nextMerges, int columnFree) {
    // Each weight outranks the sum of those after it: the room in a column is below 10, and the
    // capped score gives at most 999900, less than one free cell. 20 free cells, a gain of 16, a
    // merge to come and 3 cells of room make 20001613.
    return long(free) * 1000000 + long(std::min(scoreGain, 9999)) * 100 + (nextMerges ? 10 : 0) + columnFree;
}

// Shoots on a copy, so the caller's board stays as it was. `gained` carries the score of earlier
// shots, so a two-shot line is judged by its total; -1 means the board refused the shot.
long tryColumn(const BoardModel& board, int column, const EnvelopeInputs& inputs, int plies, int gained = 0) {
    BoardModel copy = board;
    MoveOutcome o = copy.shoot(column, inputs);
    if (!o.done) return -1;
    int score = gained + o.score;
    // With no free cells, a loss ranks below any outcome that leaves one, yet above a refused
    // shot.
    if (o.lost) return value(0, score, false, 0);
    if (plies > 1) {
        long best = -1;
        for (int c = 0; c < COLUMNS; ++c)
            if (copy.landingRow(c) >= 0) best = std::max(best, tryColumn(copy, c, inputs, plies - 1, score));
        // If no follow-up shot could be made, the board is valued as it stands after this one.
        if (best >= 0) return best;
    }
    return value(freeCells(copy), score, hasMergingColumn(copy), copy.landingRow(column) + 1);
}

int lookaheadColumn(const BoardModel& b, const EnvelopeInputs& inputs, int plies) {
    int best = -1;
    // Starts below the -1 of a refused shot, so an open column is still returned when the board
    // refuses it, and Game::shoot can then report the game as stuck.
    long bestValue = -2;
    for (int c = 0; c < COLUMNS; ++c) {
        if (b.landingRow(c) < 0) continue;
        long v = tryColumn(b, c, inputs, plies);
        if (v > bestValue) best = c, bestValue = v;
    }
    return best;
}

// One game from first shot to last. It holds references to the setup and its tables, so both must
// outlive it, and play() moves the record out, so it serves for a single call.
class Game {
public:
    // Members are initialised in the order they are declared, so mTables must stay ahead of
    // mBoard, which reads the rules through it.
    explicit Game(const GameSetup& setup)
        : mSetup(setup), mTables(*setup.tables), mBotRandom(setup.seed ^ 0x9e3779b9u),
          mBoard(mTables.rules, BoardDraws(setup.seed)) {
        mResult.index = setup.index;
        mResult.seed = setup.seed;
        mResult.bot = setup.bot;
        mResult.merges.reserve(256);
        mResult.moneyCents.reserve(256);
        mResult.moves.reserve(320);
    }

    GameResult play() {
        try {
            // A fresh player: the first game, whose opening shot opens an envelope for free.
            mBoard.newGame(true);
            // Must precede the first shot: the inputs to the board read mNextPays, and an envelope
            // pays out mTier.
            priceTier();
            while (mResult.failure.empty() && !mOver)
                shoot();
        } catch (const std::exception& e) {
            fail(std::string("crash: ") + e.what());
        }
        // Filled in after the catch, so a crashed game also reports its score, board and money.
        // The 64-bit score is capped to fit an int.
        mResult.score = int(std::min<int64_t>(mBoard.score(), INT32_MAX));
        mResult.exhausted = !mNextPays;
        mResult.board = mBoard.saved();
        mResult.money = mBalance.toF2();
        return std::move(mResult);
    }

private:
    // Keeps the first reason and ignores later ones. The shot number counts finished shots: a
    // refused third shot records 2, a rule broken by a finished third shot records 3.
    void fail(const std::string& why) {
        if (!mResult.failure.empty()) return;
        mResult.failure = why;
        mResult.failedShot = mResult.shots;
    }

    // The tier only moves when the balance does, so it is looked up once per envelope.
    void priceTier() {
        mTier = RewardManager::tierFor(mTables.rewards, mBalance);
        mNextPays = mTier.reward > Money();
    }

    EnvelopeInputs inputs() const { return {mNextPays, mTables.redDialogShow, mFirstGame}; }

    int pickColumn() {
        switch (mSetup.bot) {
        case Bot::Random: {
            int open[COLUMNS], n = 0;
            for (int c = 0; c < COLUMNS; ++c)
                if (mBoard.landingRow(c) >= 0) open[n++] = c;
            // A distribution from 0 to -1 is not allowed, so a full board has to leave here.
            if (n == 0) return -1;
            return open[std::uniform_int_distribution<int>(0, n - 1)(mBotRandom)];
        }
        case Bot::Greedy:
            return greedyColumn(mBoard);
        case Bot::Lookahead:
            // The clamp bounds the work: with five columns, one ply tries up to 5 shots on copies,
            // two plies up to 30.
            return lookaheadColumn(mBoard, inputs(), std::clamp(mSetup.lookaheadPlies, 1, 2));
        }
        return -1;
    }

    void shoot() {
        // Tested before maxShots, so a game whose two limits are equal ends quietly and not as
        // "too long".
        if (mSetup.stopAfter > 0 && mResult.shots >= mSetup.stopAfter) {
            mOver = true;
            return;
        }
        if (mResult.shots >= mSetup.maxShots) return fail("too long");
        int column = pickColumn();
        if (column < 0) return fail("invariant: a full board still in play");
        const int64_t scoreBefore = mBoard.score();
        MoveOutcome out = mBoard.shoot(column, inputs());
        if (!out.done)
            return fail("stuck: the board refused a shot into open column " + std::to_string(column));
        // Recorded once the board has taken the shot but before the checks, so a replay includes
        // the shot that broke a rule and leaves out a refused one.
        mResult.moves.push_back(int8_t(column));
        ++mResult.shots;
        mFirstGame = false;
        // Runs ahead of the checks, so whatever it changes in the board or the outcome is still
        // put to them.
        if (mSetup.afterShot) mSetup.afterShot(mBoard, out);
        if (std::string bad = checkMove(mBoard, out); !bad.empty()) return fail(bad);
        if (mBoard.score() < scoreBefore)
            return fail("invariant: the score fell from " + std::to_string(scoreBefore));
        // Reached only by shots that passed the checks, so after a failed check this list is one
        // shorter than the shot count.
        mResult.merges.push_back(out.merged);
        mResult.coinsEarned += std::max(0, out.coins);
        for (int i = 0; i < BoardModel::CELLS; ++i)
            mResult.highest = std::max(mResult.highest, mBoard.at({i / COLUMNS, i % COLUMNS}).num);
        // The first envelope opens at the end of the shot, the counted one at the settle; a lost
        // board's panel comes up beneath an envelope opened with it.
        if (out.firstEnvelope) openEnvelope();
        // One shot can open both envelopes. The tier is looked up again between them, so the
        // second pays by the balance the first one left.
        if (out.envelopeDue) openEnvelope();
        mResult.moneyCents.push_back(cents(mBalance));
        if (out.lost) {
            mResult.moves.push_back(DeclineRevival);
            mOver = true;
        }
    }

    // The order matters: the move depends on the balance before the payment, and the next tier on
    // the balance after it.
    void openEnvelope() {
        mResult.moves.push_back(mBalance.isZero() ? OpenEnvelope : OpenEnvelopeAfterAd);
        mBalance += mTier.reward;
        mBoard.envelopeShown();
        ++mResult.envelopes;
        priceTier();
    }

    const GameSetup& mSetup;
    const LabTables& mTables;
    std::mt19937 mBotRandom; // the bot's own draws, apart from the game's
    BoardModel mBoard;
    GameResult mResult;
    // mTier and mNextPays are derived from this balance, so a change to it has to be followed by
    // priceTier().
    Money mBalance;
    RewardInfo mTier;
    bool mNextPays = false;
    bool mFirstGame = true;
    bool mOver = false;
};

} // namespace

// parseBot compares against these names, so a changed name also changes what it accepts.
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

// The match is exact, so "Greedy" gives nothing. A new bot has to be added to this list as well as
// to botName.
std::optional<Bot> parseBot(const std::string& name) {
    for (Bot b : {Bot::Random, Bot::Greedy, Bot::Lookahead})
        if (name == botName(b)) return b;
    return std::nullopt;
}

LabTables loadTables(const std::string& assetsDir) {
    // Captured on the first call, before the roots are replaced below, so a later call with an
    // empty folder name gets the shipped roots back.
    static const std::vector<std::string> shippedRoots = Resources::roots();
    Resources::setRoots(assetsDir.empty() ? shippedRoots
                                          : std::vector<std::string>{assetsDir, KORRIMO_GENERATED_ASSET_DIR});
    // Cleared after the roots change, so tables read from an earlier folder don't carry over into
    // the check and the load.
    TemplateMgr::Instance().clear();
    if (std::vector<std::string> problems = TableCheck::problems(TemplateMgr::Instance()); !problems.empty())
        throw std::runtime_error(problems.front());
    BlockDataManager::loadAllData();
    LabTables t;
    t.rules = BlockDataManager::boardRules();
    t.rewards = RewardManager::readList();
    t.redDialogShow = ConfigInfo{}.redDialogShow();
    return t;
}

uint32_t gameSeed(uint32_t runSeed, uint64_t index) {
    // splitmix64 over (seed, index): neighbouring games get unrelated seeds.
    uint64_t z = (uint64_t(runSeed) << 32 | 0x5bd1e995u) + (index + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    // Keeps bits 16 to 47 of the mixed value. The unsigned arithmetic above may wrap, which is
    // well defined and gives the same seed everywhere.
    return uint32_t((z ^ (z >> 31)) >> 16);
}

GameResult playGame(const GameSetup& setup) {
    // Has to come before the Game is built, since its constructor dereferences the pointer. In
    // runGames the exception becomes a "crash: ..." result.
    if (!setup.tables) throw std::invalid_argument("a lab game needs its tables");
    Game game(setup);
    return game.play();
}

// Returns the first broken rule found, going column by column from row 0 up.
std::string checkMove(const BoardModel& board, const MoveOutcome& outcome) {
    // Rows fill from the top (row 6) down, so a column's blocks are its top rows, no gap.
    for (int c = 0; c < COLUMNS; ++c)
        for (int r = 0; r < ROWS; ++r) {
            int32_t n = board.at({r, c}).num;
            if (n == 0) continue;
            // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
            if (n < 2 || (n & (n - 1)) != 0) return "invariant: a block shows " + std::to_string(n);
            if (r + 1 < ROWS && board.at({r + 1, c}).num == 0)
                return "invariant: a gap above the block at row " + std::to_string(r) + ", column " +
                       std::to_string(c);
        }
    // Full and lost must agree both ways, so each mismatch has its own message.
    if (board.full() && !outcome.lost) return "invariant: a full board not taken as lost";
    if (outcome.lost && !board.full()) return "invariant: a game lost with free cells";
    return {};
}

std::string replayScript(const GameResult& result) {
    std::ostringstream s;
    s << "# Game " << result.index << " of a simulation, bot " << botName(result.bot) << ".\n"
      << "# Replay: korrimo-cli play --seed " << result.seed << " THIS_FILE\n";
    if (!result.failure.empty())
        s << "# Failed at shot " << result.failedShot << ": " << result.failure << "\n";
    s << "start\nseconds 2.5\n";
    for (int8_t m : result.moves) {
        if (m >= 0) {
            // Without the cast an int8_t would be streamed as a character, not as a number.
            s << "shoot " << int(m) << "\n";
            continue;
        }
        switch (m) {
        case OpenEnvelope:
            s << "tap BtnOpen\nseconds 1\ntap BtnContinue\nframes 1\n";
            break;
        case OpenEnvelopeAfterAd:
            // The video plays for a second; its reward reaches the panel on a later frame,
            // when the second tap finds the envelope already opening.
            s << "tap BtnOpen\nseconds 1\ntap BtnOpen\nseconds 1\ntap BtnContinue\nframes 1\n";
            break;
        case DeclineRevival:
            // The board as the game lost it, before declining clears it.
            s << "state\ntap BtnNoThanks\nframes 1\n";
            break;
        }
    }
    s << "state\n";
    return s.str();
}

// The caller's thread takes results while the workers play. `next`, `handed` and `done` are shared
// and change under `lock`; `take` runs without it.
void runGames(size_t count, const std::function<GameSetup(size_t)>& setupOf, unsigned jobs,
              const std::function<void(size_t, GameResult&)>& take,
              const std::function<void(GameResult&)>& prepare) {
    // Between one thread and one per game: 0 jobs becomes 1, and 16 jobs for 3 games become 3.
    jobs = std::max(1u, std::min<unsigned>(jobs, unsigned(std::max<size_t>(1, count))));
    // Results wait here in their order; workers stop drawing new games while the window is
    // full, so a slow game never lets the others pile up behind it.
    const size_t window = size_t(jobs) * 8;
    std::mutex lock;
    std::condition_variable changed;
    std::map<size_t, GameResult> done;
    size_t next = 0, handed = 0;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> l(lock);
                // With 4 jobs the window is 32, so game 32 can't start until game 0 has been
                // taken.
                changed.wait(l, [&] { return next >= count || next < handed + window; });
                if (next >= count) return;
                i = next++;
            }
            // Both are declared outside the try, so the catch can copy the game's identity from a
            // setup already filled in.
            GameResult r;
            GameSetup setup;
            // Game::play catches what a running game throws; this covers setupOf, missing tables
            // and building the game.
            try {
                setup = setupOf(i);
                r = playGame(setup);
            } catch (const std::exception& e) {
                r.index = setup.index;
                r.seed = setup.seed;
                r.bot = setup.bot;
                r.failure = std::string("crash: ") + e.what();
                r.failedShot = 0;
            }
            // Runs outside the lock, so several results can be prepared at the same time.
            if (prepare) prepare(r);
            {
                std::lock_guard<std::mutex> l(lock);
                done.emplace(i, std::move(r));
            }
            // Workers and the taking thread wait on the same condition, so waking just one could
            // miss the thread that can go on.
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    for (unsigned j = 0; j < jobs; ++j)
        threads.emplace_back(work);
    // Makes workers draw no further games, wakes those waiting for the window and joins them all.
    // Games already under way are played out first.
    auto stop = [&] {
        {
            std::lock_guard<std::mutex> g(lock);
            next = count;
        }
        changed.notify_all();
        for (std::thread& t : threads)
            t.join();
    };
    try {
        // Lives inside the try, so the lock is released before stop() takes it, on the normal path
        // and after an exception.
        std::unique_lock<std::mutex> l(lock);
        while (handed < count) {
            changed.wait(l, [&] { return done.count(handed) > 0; });
            auto it = done.find(handed);
            GameResult r = std::move(it->second);
            done.erase(it);
            l.unlock();
            take(handed, r);
            l.lock();
            // Counted once `take` has returned, so the result being taken still fills its place in
            // the window.
            ++handed;
            changed.notify_all();
        }
    } catch (...) {
        // Must come before the rethrow: destroying a std::thread that is still joinable ends the
        // process.
        stop();
        throw;
    }
    stop();
}

} // namespace km::lab
