#pragma once
// Proves submitted games: each is replayed on the board model from its ticket's seed with the
// tables the game ships, and ranked only when the replay ends lost with the claimed score,
// within the item bound, every revival paid for by a verified rewarded view of the same player
// that no envelope and no other revival used. Anything else is refused, with its reason.
#include "Boards.h"
#include "Games.h"

#include "gameplay/BoardModel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace km::server {

struct VerifyRules {
    BoardRules board;
    size_t maxMoves = 10000;
    int maxItemUses = 400;
};

// The block and probability tables under `assetsDir` as the game reads them. Throws naming the
// first problem the game itself would refuse to start with. Call before any thread starts: the
// table loader is the game's, process-wide.
BoardRules loadBoardRules(const std::string& assetsDir);

// The verdict on one game; `evidence` reads a revival's view. Pure otherwise: any thread.
GameVerdict judgeGame(const VerifyRules& rules, const SubmittedGame& game, const Games::Evidence& evidence);

// Threads that take games from the queue until stopped. A stop lets each finish the game in hand.
class VerifyWorkers {
public:
    using Decided = std::function<void(const SubmittedGame&, const GameVerdict&)>;
    struct Options {
        int threads = 1;
        bool untilEmpty = false; // end once the queue has nothing left
        int idleMs = 200;        // how long an idle worker waits before it looks again
    };
    VerifyWorkers(Games& games, Boards& boards, VerifyRules rules, Options options,
                  std::function<int64_t()> nowMs, Decided decided = {});
    ~VerifyWorkers();
    VerifyWorkers(const VerifyWorkers&) = delete;
    VerifyWorkers& operator=(const VerifyWorkers&) = delete;

    // A game was queued: an idle worker looks at once.
    void wake();
    void stop();
    // Waits for every thread to end (after a stop, or an empty queue with untilEmpty).
    void join();
    // Every thread has ended.
    bool finished() const { return mRunning.load() == 0; }
    int64_t decided() const { return mDecided.load(); }
    int64_t failures() const { return mFailures.load(); } // storage errors met, each logged

private:
    void work();

    Games& mGames;
    Boards& mBoards;
    const VerifyRules mRules;
    const Options mOptions;
    std::function<int64_t()> mNowMs;
    Decided mOnDecided;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mStop = false;  // under mLock
    uint64_t mPokes = 0; // under mLock
    std::atomic<int64_t> mDecided{0};
    std::atomic<int64_t> mFailures{0};
    std::atomic<int> mRunning{0};
    std::vector<std::thread> mThreads;
};

} // namespace km::server
