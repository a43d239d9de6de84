#include "Verifier.h"

#include "AdNetwork.h"

#include "gameplay/BlockDataManager.h"
#include "gameplay/GameRecord.h"
#include "gameplay/TableCheck.h"
#include "platform/resources.h"
#include "tables/TemplateMgr.h"

#include <iostream>
#include <set>
#include <stdexcept>

namespace km::server {

BoardRules loadBoardRules(const std::string& assetsDir) {
    const std::vector<std::string> before = Resources::roots();
    Resources::setRoots({assetsDir});
    TemplateMgr::Instance().clear();
    std::vector<std::string> problems = TableCheck::problems(TemplateMgr::Instance());
    BoardRules rules;
    if (problems.empty()) {
        BlockDataManager::loadAllData();
        rules = BlockDataManager::boardRules();
    }
    Resources::setRoots(before);
    if (!problems.empty())
        throw std::runtime_error("the tables under " + assetsDir + ": " + problems.front());
    return rules;
}

namespace {

// Empty when the replay proves the claim.
std::string replayFault(const ReplayResult& r, int64_t claimed) {
    if (!r.valid) return "a move the board refuses";
    if (!r.lost) return "the game did not end";
    if (r.score != claimed) return "score differs";
    return {};
}

} // namespace

GameVerdict judgeGame(const VerifyRules& rules, const SubmittedGame& game, const Games::Evidence& evidence) {
    GameVerdict out;
    std::optional<std::vector<GameMove>> moves = decodeMoves(game.moves, rules.maxMoves);
    if (!moves) {
        out.reason = "moves unreadable";
        return out;
    }
    // Only the player's first ticket may carry the first game, whose opening draws are 2s. The
    // ticket cannot tell whether that game was really the first (one played offline before
    // it was not), so it is replayed both ways; the first game's draws give no advantage.
    ReplayResult r = replayGame(rules.board, game.seed, game.firstGame, *moves);
    std::string fault = replayFault(r, game.score);
    if (!fault.empty() && game.firstGame) {
        ReplayResult other = replayGame(rules.board, game.seed, false, *moves);
        // The reason given is that of the replay that went furthest.
        if (std::string second = replayFault(other, game.score);
            second.empty() || (!r.valid && other.valid)) {
            r = std::move(other);
            fault = std::move(second);
        }
    }
    if (!fault.empty()) {
        out.reason = fault;
        return out;
    }
    if (r.hammers + r.hands > rules.maxItemUses) {
        out.reason = "too many items";
        return out;
    }
    std::set<std::string> seen;
    for (const std::string& view : r.revivalViews) {
        if (view.empty() || !seen.insert(view).second) {
            out.reason = "revival without a verified view";
            return out;
        }
        std::optional<RevivalEvidence> e = evidence(view);
        // A revival's view was started for a revival, which envelopes never take as evidence:
        // one view cannot pay for both.
        if (!e || e->userId != game.userId || !e->rewarded || e->use != AdNetwork::REVIVAL_USE ||
            e->ledgerId != 0 || e->completeMs > game.receivedMs) {
            out.reason = "revival without a verified view";
            return out;
        }
        if (e->revivalGameId != 0 && e->revivalGameId != game.gameId) {
            out.reason = "revival view used by another game";
            return out;
        }
    }
    out.ranked = true;
    out.revivalViews = std::move(r.revivalViews);
    return out;
}

VerifyWorkers::VerifyWorkers(Games& games, Boards& boards, VerifyRules rules, Options options,
                             std::function<int64_t()> nowMs, Decided decided)
    : mGames(games), mBoards(boards), mRules(std::move(rules)), mOptions(options), mNowMs(std::move(nowMs)),
      mOnDecided(std::move(decided)) {
    mRunning = mOptions.threads;
    for (int i = 0; i < mOptions.threads; ++i)
        mThreads.emplace_back([this] {
            work();
            --mRunning;
        });
}

VerifyWorkers::~VerifyWorkers() {
    stop();
    join();
}

void VerifyWorkers::wake() {
    {
        std::lock_guard<std::mutex> g(mLock);
        ++mPokes;
    }
    mWake.notify_one();
}

void VerifyWorkers::stop() {
    {
        std::lock_guard<std::mutex> g(mLock);
        mStop = true;
    }
    mWake.notify_all();
}

void VerifyWorkers::join() {
    for (std::thread& t : mThreads)
        if (t.joinable()) t.join();
}

void VerifyWorkers::work() {
    const Games::Judge judge = [this](const SubmittedGame& game, const Games::Evidence& evidence) {
        return judgeGame(mRules, game, evidence);
    };
    const Games::Rank rank = [this](const SubmittedGame& game) {
        mBoards.rank(RankedGame{game.gameId, game.userId, game.score, game.receivedMs});
    };
    for (;;) {
        uint64_t pokes = 0;
        {
            std::lock_guard<std::mutex> g(mLock);
            if (mStop) return;
            pokes = mPokes;
        }
        try {
            if (std::optional<Games::Decision> d = mGames.verifyNext(mNowMs(), judge, rank)) {
                ++mDecided;
                if (mOnDecided) mOnDecided(d->game, d->verdict);
                continue;
            }
            if (mOptions.untilEmpty) return;
        } catch (const std::exception& e) {
            // The game stays queued (or is queued again at the next start) and is tried later.
            ++mFailures;
            std::string_view what = e.what();
            std::cerr << "korrimo-server: verification: " << what.substr(0, what.find('\n')) << "\n";
        }
        std::unique_lock<std::mutex> g(mLock);
        mWake.wait_for(g, std::chrono::milliseconds(mOptions.idleMs),
                       [&] { return mStop || mPokes != pokes; });
    }
}

} // namespace km::server
