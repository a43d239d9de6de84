#pragma once
// Whole games played by a bot on the board model and the economy's own rules (the reward
// list's tiers, the envelope's trigger, coins): no scene, no frames, no process-wide state,
// so many games run at once on threads. Each game keeps its moves, so any game replays with
// `korrimo-cli play` through the whole game to the same end.
#include "economy/RewardInfo.h"
#include "gameplay/BoardModel.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace km::lab {

enum class Bot { Random, Greedy, Lookahead };
const char* botName(Bot bot);
std::optional<Bot> parseBot(const std::string& name);

// What a game needs of an assets folder, read once before any game runs.
struct LabTables {
    BoardRules rules;
    std::vector<RewardInfo> rewards; // the reward list, in file order
    int32_t redDialogShow = 5;       // merges between envelopes, as a player without a server has it
};

// Reads the tables of an assets folder (empty: the shipped assets) as the game would, and
// refuses them, throwing std::runtime_error with the first problem, where the game would not
// start. Main thread only: it goes through the process-wide loaders.
LabTables loadTables(const std::string& assetsDir);

struct GameSetup {
    uint64_t index = 0;
    uint32_t seed = 0; // the game's own seed, from the run's seed and the index
    Bot bot = Bot::Greedy;
    const LabTables* tables = nullptr; // required; outlives the game
    int maxShots = 5000;               // a game still going after this many shots stops as "too long"
    int stopAfter = 0;                 // ends the game quietly after this many shots (0: play to the end)
    int lookaheadPlies = 1;            // shots the lookahead bot tries ahead: 1 or 2
    // Called after each shot's outcome is known (the tests break games with it).
    std::function<void(BoardModel&, MoveOutcome&)> afterShot;
};

// One entry of a game's record: a shot into a column, or what the player did on a panel.
enum Move : int8_t {
    OpenEnvelope = -1,        // on a zero balance: no ad
    OpenEnvelopeAfterAd = -2, // behind a rewarded video
    DeclineRevival = -3,
};

struct GameResult {
    uint64_t index = 0;
    uint32_t seed = 0;
    Bot bot = Bot::Greedy;
    int score = 0;
    int shots = 0;
    int highest = 0;                 // highest number on the board at any rest
    int coinsEarned = 0;             // coins paid by coin blocks
    int coinsSpent = 0;              // on items; the bots never buy any
    int envelopes = 0;               // red envelopes opened and paid
    bool exhausted = false;          // the reward list pays nothing more at the final balance
    std::vector<int> merges;         // merged neighbours per shot
    std::vector<int64_t> moneyCents; // balance after each shot
    // Empty for a game that ended on the lose panel; otherwise what went wrong ("stuck: ...",
    // "invariant: ...", "crash: ...", "too long") and the shot it happened on.
    std::string failure;
    int failedShot = -1;
    std::vector<int8_t> moves;     // columns 0 to 4 and Move entries, in order
    std::vector<SavedBlock> board; // at the end
    std::string money;             // the final balance, two decimals
    nlohmann::json figures;        // what a caller's prepare step made of it (see runGames)
};

// The seed of game `index` of a run with `runSeed`: the same whatever the number of jobs.
uint32_t gameSeed(uint32_t runSeed, uint64_t index);

// Plays one game. Any thread; games share nothing but their tables.
GameResult playGame(const GameSetup& setup);

// The script of a game for `korrimo-cli play --seed SEED`, with a header naming the seed.
std::string replayScript(const GameResult& result);

// The greedy bot's column: the first whose landing cell touches the ready number's equal, else
// the one with the most free cells, the leftmost on a tie; -1 on a full board.
int greedyColumn(const BoardModel& board);

// The board's rules a finished move must keep; empty when it kept them.
std::string checkMove(const BoardModel& board, const MoveOutcome& outcome);

// Plays games 0 to count - 1 (`setupOf(i)` says what game i is, on the thread that plays it)
// on `jobs` threads, runs `prepare` on each result there, and hands each result to `take` on
// the calling thread in game order, whatever order they finish in, so nothing taken depends on
// `jobs`. Nothing is kept per game: at most a few results per job wait to be taken, however
// many games run.
void runGames(size_t count, const std::function<GameSetup(size_t)>& setupOf, unsigned jobs,
              const std::function<void(size_t, GameResult&)>& take,
              const std::function<void(GameResult&)>& prepare = {});

} // namespace km::lab
