#pragma once
// Whole games played by a bot through the real game: the script driver on an in-memory
// store (a fresh player each game), scripted ads filling, envelopes opened, the lose panel
// declined. Every command a game runs is kept, so any game replays with `korrimo-cli play`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace km::lab {

enum class Bot { Random, Greedy, Lookahead };
const char* botName(Bot bot);
std::optional<Bot> parseBot(const std::string& name);

struct GameSetup {
    uint64_t index = 0;
    uint32_t seed = 0; // the game's own seed, from the run's seed and the index
    Bot bot = Bot::Greedy;
    std::string assetsDir; // empty: the shipped assets
    int maxShots = 5000;   // a game still going after this many shots stops as "too long"
    int stopAfter = 0;     // ends the game quietly after this many shots (0: play to the end)
    // Sees each command before it runs, so a game that crashes still leaves its script.
    std::function<void(const std::string&)> onCommand;
};

struct GameResult {
    uint64_t index = 0;
    uint32_t seed = 0;
    Bot bot = Bot::Greedy;
    int score = 0;
    int shots = 0;
    int highest = 0;                 // highest number on the board at any settle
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
    std::vector<std::string> script; // the commands run, in order
};

// The seed of game `index` of a run with `runSeed`: the same whatever the number of jobs.
uint32_t gameSeed(uint32_t runSeed, uint64_t index);

// Plays one game in this process. The game's static state is per process, so a caller that
// plays several games runs each in a fresh process (see runGames).
GameResult playGame(const GameSetup& setup);

// The script of a game for `korrimo-cli play --seed SEED`, with a header naming the seed.
std::string replayScript(const GameResult& result);

} // namespace km::lab
