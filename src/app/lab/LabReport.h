#pragma once
// Turns simulated games into figures a designer reads: one summary per (assets folder, bot),
// written as JSON and as one self-contained HTML page with SVG plots. Games are added one at
// a time and only their figures are kept, so memory stays flat however many games run.
#include "app/lab/Simulator.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace km::lab {

// What a game adds to the report: its figures without its per-shot lists, plus the
// balance at fixed shot checkpoints, the chain-length counts and the shot at which the
// balance first held 1, 10 and 100 yuan.
nlohmann::ordered_json gameFigures(const GameResult& r);

// The shot numbers (1-based) at which balances are sampled for the balance curve.
const std::vector<int>& balanceCheckpoints();

// Games counted by value: quantiles and histograms of one figure in memory that grows with
// the number of distinct values, not with the number of games.
class Tally {
public:
    void add(int value) {
        ++mCounts[value];
        ++mTotal;
        mSum += double(value);
    }
    long total() const { return mTotal; }
    // The nearest-rank q-quantile (0..1); 0 when empty.
    int quantile(double q) const;
    double mean() const { return mTotal ? mSum / double(mTotal) : 0; }
    int max() const { return mCounts.empty() ? 0 : mCounts.rbegin()->first; }
    const std::map<int, long>& counts() const { return mCounts; }

private:
    std::map<int, long> mCounts;
    long mTotal = 0;
    double mSum = 0;
};

class SetSummary {
public:
    SetSummary(std::string label, Bot bot) : mLabel(std::move(label)), mBot(bot) {}
    // `figures` as made by gameFigures.
    void add(const nlohmann::json& figures);
    nlohmann::ordered_json summary() const;

private:
    std::string mLabel;
    Bot mBot;
    Tally mScores, mShots, mEnvelopes, mCoins, mSpent;
    std::map<int, int> mHighest;
    std::vector<long> mChains; // shots by merges in the shot, from 1
    long mShotsTotal = 0, mMergesTotal = 0;
    int mExhausted = 0;
    Tally mReach[3]; // per threshold: the first shot holding it; INT32_MAX never
    // Per checkpoint, games by balance bin (see balanceBin), and the sum of their cents so a
    // quantile reads as its bin's mean.
    std::vector<std::vector<int>> mBalanceBins;
    std::vector<std::vector<int64_t>> mBalanceSums;
    nlohmann::ordered_json mFailures = nlohmann::ordered_json::array();
};

// The whole report: run parameters and every set's summary.
nlohmann::ordered_json report(const std::vector<SetSummary>& sets, uint32_t seed, uint64_t games);

// One HTML page, no outside resources: the sets side by side.
std::string reportHtml(const nlohmann::ordered_json& report);

} // namespace km::lab
