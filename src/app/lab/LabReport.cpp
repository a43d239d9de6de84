/*
 * Reduces finished games to counts and renders those counts as JSON and as a page of tables and
 * SVG charts. Data moves one way: gameFigures makes a JSON record of one game, SetSummary::add
 * counts that record into tallies and bins, summary() turns the counts into figures, and report()
 * gathers the sets. reportHtml reads only that last JSON, so the key names written by summary()
 * are a contract between the two. The checkpoint list from balanceCheckpoints() is matched by
 * position in the game record, the bins and the curve, so all three must use the same list. In the
 * HTML table the first set is the baseline that the others are compared with.
 */
#include "app/lab/LabReport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace km::lab {

using J = nlohmann::ordered_json;

namespace {

// Equal-width bins over [0, max]; `bins` counts.
J histogram(const Tally& t, int bins) {
    int max = std::max(0, t.max());
    // This is (max + 1) / bins rounded up, which keeps the number of counts at or below `bins`.
    // With 20 bins, a max of 99 gives width 5 and 20 counts, while a max of 100 gives width 6 and
    // 17 counts. The lower limit of 1 covers a max smaller than `bins`.
    int width = std::max(1, (max + bins) / bins);
    std::vector<long> counts(size_t(max / width + 1), 0);
    // Values below zero are counted in the first bin, so the index cannot go negative.
    for (auto [v, n] : t.counts())
        counts[size_t(std::max(0, v) / width)] += n;
    return J{{"width", width}, {"counts", counts}};
}

// The mean is rounded to two decimals; the other figures are values that occurred in the tally, or
// 0 when it is empty.
J stats(const Tally& t) {
    return J{{"mean", std::round(t.mean() * 100) / 100},
             {"median", t.quantile(0.5)},
             {"p10", t.quantile(0.1)},
             {"p90", t.quantile(0.9)},
             {"max", t.max()}};
}

// A tally as [[value, games], ...] for the page.
J tallyJson(const Tally& t) {
    J out = J::array();
    for (auto [v, n] : t.counts())
        out.push_back({v, n});
    return out;
}

// Works character by character on the input, so the ampersands of the entities it inserts are not
// escaped a second time.
std::string esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else if (c == '&')
            o += "&amp;";
        else if (c == '"')
            o += "&quot;";
        else
            o += c;
    }
    return o;
}

// Indexed modulo its length by reportHtml, so a seventh set gets the first colour again.
const char* const kColours[] = {"#d9534f", "#337ab7", "#5cb85c", "#f0ad4e", "#9b59b6", "#16a085"};

// One set's data in a chart. `values` is matched by position to the bar groups or to the shot
// numbers, and may be shorter than them. Only lineChart looks at `dashed`.
struct Series {
    std::string name;
    std::string colour;
    std::vector<double> values;
    bool dashed = false;
};

// A round step for about `ticks` intervals up to `max`: 1, 2 or 5 times a power of ten.
double niceStep(double max, int ticks) {
    // The tiny lower limit keeps log10 away from zero. For max 70 and 4 ticks, raw is 17.5 and
    // power is 10, so the step is 20; for max 37, raw is 9.25 and power is 1, so none of 1, 2 and
    // 5 is enough and the step is 10.
    const double raw = std::max(max, 1e-9) / ticks;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

// Rounding hides the noise of repeated addition in yAxis, so a tick at 0.30000000000000004 is
// labelled 0.3.
std::string number(double v) {
    std::ostringstream t;
    t << std::round(v * 100) / 100;
    return t.str();
}

// The y axis: ticks with labels and grid lines up to the returned top (a round number at or
// above `max`), and the axis title along it.
double yAxis(std::ostringstream& o, double max, double L, double T, double plotW, double plotH,
             const std::string& title) {
    const double step = niceStep(max > 0 ? max : 1, 4);
    // For max 37 the step is 10 and the top is 40. Subtracting 1e-9 stops a ratio a hair above a
    // whole number from adding an empty interval. A max of zero is treated as 1, so callers can
    // divide by the returned top.
    const double top = step * std::max(1.0, std::ceil((max > 0 ? max : 1) / step - 1e-9));
    // The extra half step lets the top line be drawn even when the summed v has drifted slightly
    // above `top`.
    for (double v = 0; v <= top + step / 2; v += step) {
        // SVG y grows downwards, so a value is subtracted from the bottom of the plot at T +
        // plotH.
        const double y = T + plotH - v / top * plotH;
        o << "<line x1='" << L - 4 << "' y1='" << y << "' x2='" << L + plotW << "' y2='" << y << "' class='"
          << (v == 0 ? "ax" : "grid") << "'/><text x='" << L - 6 << "' y='" << y + 3 << "' class='y'>"
          << number(v) << "</text>";
    }
    o << "<line x1='" << L << "' y1='" << T << "' x2='" << L << "' y2='" << T + plotH << "' class='ax'/>"
      << "<text transform='translate(12," << T + plotH / 2 << ") rotate(-90)' class='yt'>" << esc(title)
      << "</text>";
    return top;
}

// Grouped bars: one group per bin, one bar per series. `yTitle` names what a bar counts,
// `xTitle` the bins (their width included).
std::string barChart(const std::string& title, const std::vector<Series>& series,
                     const std::vector<std::string>& labels, const std::string& yTitle,
                     const std::string& xTitle) {
    const double W = 560, H = 240, L = 62, B = 44, T = 28;
    double max = 0;
    for (auto& s : series)
        for (double v : s.values)
            max = std::max(max, v);
    size_t groups = labels.size();
    std::ostringstream o;
    o << "<svg viewBox='0 0 " << W << " " << H << "' width='" << W << "' height='" << H << "'>"
      << "<text x='" << L << "' y='18' class='t'>" << esc(title) << "</text>";
    double plotW = W - L - 10, plotH = H - B - T;
    const double top = yAxis(o, max, L, T, plotW, plotH, yTitle);
    o << "<text x='" << L + plotW / 2 << "' y='" << H - 6 << "' class='xt'>" << esc(xTitle) << "</text>";
    // Without groups the axes alone are returned, which also avoids dividing by zero below.
    if (groups == 0) return o.str() + "</svg>";
    // The bars of a group share 80 % of its width, and the 10 % left on each side separates it
    // from its neighbours. The limit of one series guards the division.
    double gw = plotW / double(groups), bw = gw * 0.8 / double(std::max<size_t>(1, series.size()));
    for (size_t g = 0; g < groups; ++g) {
        for (size_t s = 0; s < series.size(); ++s) {
            // A series shorter than the labels counts as zero in the groups it lacks.
            double v = g < series[s].values.size() ? series[s].values[g] : 0;
            double h = v / top * plotH;
            o << "<rect x='" << L + gw * double(g) + gw * 0.1 + bw * double(s) << "' y='" << T + plotH - h
              << "' width='" << bw << "' height='" << h << "' fill='" << series[s].colour << "'><title>"
              << esc(series[s].name) << " " << esc(labels[g]) << ": " << v << "</title></rect>";
        }
        // Thins out the labels when there are many groups: 20 groups give a label on every second
        // one, and fewer than 20 label each group.
        size_t every = std::max<size_t>(1, groups / 10);
        if (g % every == 0)
            o << "<text x='" << L + gw * (double(g) + 0.5) << "' y='" << H - B + 16 << "' class='x'>"
              << esc(labels[g]) << "</text>";
    }
    return o.str() + "</svg>";
}

// Points at shot numbers `xs` (shared by every series), drawn on a square-root shot axis so
// the early game, where the balance moves most, gets room. Later series are drawn thinner on
// top of earlier ones, so equal curves still show both.
std::string lineChart(const std::string& title, const std::vector<Series>& series,
                      const std::vector<double>& xs, const std::string& yTitle) {
    const double W = 560, H = 260, L = 62, B = 44, T = 28;
    double max = 0;
    size_t n = 0;
    for (auto& s : series) {
        n = std::max(n, s.values.size());
        for (double v : s.values)
            max = std::max(max, v);
    }
    // A point needs both a value and a shot number, so the longest series is cut to the length of
    // `xs`. The last usable entry of `xs` then sets the right edge, which relies on `xs` being in
    // ascending order.
    n = std::min(n, xs.size());
    double xMax = n ? std::sqrt(xs[n - 1]) : 1;
    // Returns the position as a share of the plot width. With a last shot of 100, shot 25 lands at
    // 5 / 10, halfway across.
    auto xAt = [&](size_t i) { return xMax > 0 ? std::sqrt(xs[i]) / xMax : 0; };
    double plotW = W - L - 10, plotH = H - B - T;
    std::ostringstream o;
    o << "<svg viewBox='0 0 " << W << " " << H << "' width='" << W << "' height='" << H << "'>"
      << "<text x='" << L << "' y='18' class='t'>" << esc(title) << "</text>";
    const double top = yAxis(o, max, L, T, plotW, plotH, yTitle);
    o << "<text x='" << L + plotW / 2 << "' y='" << H - 6 << "' class='xt'>shot (square-root scale)</text>";
    // Ticks at 1, 2 and 5 times each power of ten on the square-root axis; labels where they
    // have room.
    const double last = n ? xs[n - 1] : 0;
    for (double decade = 1; decade <= last; decade *= 10)
        for (double m : {1.0, 2.0, 5.0}) {
            const double tick = m * decade;
            if (tick > last) break;
            const double x = L + plotW * std::sqrt(tick) / xMax;
            o << "<line x1='" << x << "' y1='" << T + plotH << "' x2='" << x << "' y2='" << T + plotH + 4
              << "' class='ax'/>";
            // Powers of ten are labelled, and fives only from 50 on; 5 and the twos get a tick
            // without text.
            if (m == 1 || (m == 5 && tick >= 50))
                o << "<text x='" << x << "' y='" << H - B + 16 << "' class='x'>" << tick << "</text>";
        }
    for (size_t k = 0; k < series.size(); ++k) {
        const Series& s = series[k];
        if (s.values.empty()) continue;
        // Series are expected in pairs, median then p90 of one set, so k / 2 is the set's index.
        // The first set is drawn 5 wide, the next ones 2.4, 1.8 and then 1.2, which is the
        // minimum. Changing the order in which reportHtml pushes the curves would break this.
        const double width = k / 2 == 0 ? 5.0 : std::max(1.2, 2.4 - 0.6 * double(k / 2 - 1));
        o << "<polyline fill='none' stroke='" << s.colour << "' stroke-width='" << width
          << "' stroke-opacity='0.85' stroke-linejoin='round'" << (s.dashed ? " stroke-dasharray='6,4'" : "")
          << " points='";
        for (size_t i = 0; i < std::min(n, s.values.size()); ++i)
            o << L + plotW * xAt(i) << "," << T + plotH - s.values[i] / top * plotH << " ";
        o << "'><title>" << esc(s.name) << "</title></polyline>";
    }
    return o.str() + "</svg>";
}

// Turns the counts of a histogram made by commonBins into bar heights.
std::vector<double> countsOf(const J& hist) {
    std::vector<double> v;
    for (auto& c : hist["counts"])
        v.push_back(c.get<double>());
    return v;
}

// Labels each bin with its first value, so width 5 gives 0, 5, 10. One width is applied to all the
// histograms, so they must share it, as those from commonBins do.
std::vector<std::string> binLabels(const std::vector<J>& hists) {
    int width = 1;
    size_t n = 0;
    for (auto& h : hists) {
        width = std::max(width, h["width"].get<int>());
        n = std::max(n, h["counts"].size());
    }
    std::vector<std::string> labels;
    for (size_t i = 0; i < n; ++i)
        labels.push_back(std::to_string(int(i) * width));
    return labels;
}

// Re-bins every set's tally ([[value, games], ...]) to one common width so the bars line up.
std::vector<J> commonBins(const std::vector<J>& tallies, int bins) {
    // The maximum is taken over all sets before any is binned. Each set then gets the same width
    // and the same number of counts, with zeros at the end for a set whose own values stop
    // earlier.
    int max = 0;
    for (const J& t : tallies)
        for (const J& pair : t)
            max = std::max(max, pair[0].get<int>());
    int width = std::max(1, (max + bins) / bins);
    std::vector<J> out;
    for (const J& t : tallies) {
        std::vector<long> counts(size_t(max / width + 1), 0);
        for (const J& pair : t)
            counts[size_t(std::max(0, pair[0].get<int>()) / width)] += pair[1].get<long>();
        out.push_back(J{{"width", width}, {"counts", counts}});
    }
    return out;
}

} // namespace

// Walks the values in ascending order until the running count reaches the rank. For counts {3: 1,
// 5: 2, 9: 1} and q 0.5 the rank is 2; after value 3 one game is seen, after value 5 three, so the
// result is 5. The rank is at least 1, so q 0 gives the smallest value.
int Tally::quantile(double q) const {
    if (mTotal == 0) return 0;
    long rank = std::max(1L, long(std::ceil(q * double(mTotal)))), seen = 0;
    for (auto [v, n] : mCounts) {
        seen += n;
        if (seen >= rank) return v;
    }
    return mCounts.rbegin()->first;
}

// Dense at first and sparser later: each shot to 50, each tenth to 500, each fiftieth to 10000,
// 285 points in all. The list is built once, on the first call, and the reference stays valid.
// Positions in it are used as indexes elsewhere, so records made with a different list must not be
// mixed in.
const std::vector<int>& balanceCheckpoints() {
    static const std::vector<int> points = [] {
        std::vector<int> p;
        for (int n = 1; n <= 50; ++n)
            p.push_back(n);
        for (int n = 60; n <= 500; n += 10)
            p.push_back(n);
        for (int n = 550; n <= 10000; n += 50)
            p.push_back(n);
        return p;
    }();
    return points;
}

namespace {

// The order must match mReach and the names "1", "10" and "100" in summary(), since all three are
// joined by index.
constexpr int64_t THRESHOLDS_CENTS[3] = {100, 1000, 10000};

// Balance bins: whole cents below 1 yuan, then 2 % wide steps up to a million yuan. A
// quantile of the curve reads as the mean of its bin, exact when the bin holds one amount.
constexpr int BALANCE_BINS = 100 + 700;
// An amount of 37 cents goes to bin 37 and 100 cents to bin 100. For 1000 cents, log(10) /
// log(1.02) is 116.3, giving bin 216. Negative balances fall into bin 0, and amounts past the last
// step share the last bin.
int balanceBin(int64_t cents) {
    if (cents < 100) return int(std::max<int64_t>(0, cents));
    int b = 100 + int(std::log(double(cents) / 100.0) / std::log(1.02));
    return std::min(b, BALANCE_BINS - 1);
}

} // namespace

J gameFigures(const GameResult& r) {
    J j;
    j["index"] = r.index;
    j["seed"] = r.seed;
    j["bot"] = botName(r.bot);
    j["score"] = r.score;
    j["shots"] = r.shots;
    j["highest"] = r.highest;
    j["coins_earned"] = r.coinsEarned;
    j["coins_spent"] = r.coinsSpent;
    j["envelopes"] = r.envelopes;
    j["exhausted"] = r.exhausted;
    // The final balance in yuan, or zero for a game without any recorded balance.
    j["money"] = r.moneyCents.empty() ? 0.0 : double(r.moneyCents.back()) / 100;
    long merges = 0;
    std::vector<int> chains;
    // Entry m - 1 of `chains` counts the shots that made m merges. Merges of 0, 2, 1, 2 give a
    // total of 5 and chains [1, 2]. Shots without a merge are left out of the chains, so shares
    // taken from them are shares of merging shots.
    for (int m : r.merges) {
        merges += m;
        if (m <= 0) continue;
        if (chains.size() < size_t(m)) chains.resize(size_t(m), 0);
        ++chains[size_t(m - 1)];
    }
    j["merges"] = merges;
    j["chains"] = chains;
    J reach = J::array();
    // Finds the first shot, counted from 1, whose balance is at or above the threshold; a later
    // drop does not matter. A game that never gets there is written as -1, which SetSummary::add
    // turns into its own marker.
    for (int64_t t : THRESHOLDS_CENTS) {
        int at = -1;
        for (size_t n = 0; n < r.moneyCents.size(); ++n)
            if (r.moneyCents[n] >= t) {
                at = int(n + 1);
                break;
            }
        reach.push_back(at);
    }
    j["reach"] = reach;
    J at = J::array();
    // A game of 55 balances gives 51 entries: shots 1 to 50, then the checkpoint at 60, which
    // takes the balance of shot 55 and ends the list. SetSummary::add relies on the last entry
    // standing for all later checkpoints.
    for (int n : balanceCheckpoints()) {
        if (r.moneyCents.empty()) break;
        at.push_back(r.moneyCents[std::min(size_t(n), r.moneyCents.size()) - 1]);
        if (size_t(n) >= r.moneyCents.size()) break; // the rest repeat the last balance
    }
    j["balance"] = at;
    j["failure"] = r.failure;
    j["failed_shot"] = r.failedShot;
    return j;
}

// Counts one game into the set. at() throws when a key is missing, so the record must hold each
// key read here. Nothing of the record is kept except the details of a failure.
void SetSummary::add(const nlohmann::json& g) {
    mScores.add(g.at("score").get<int>());
    mShots.add(g.at("shots").get<int>());
    mEnvelopes.add(g.at("envelopes").get<int>());
    mCoins.add(g.at("coins_earned").get<int>());
    mSpent.add(g.at("coins_spent").get<int>());
    ++mHighest[g.at("highest").get<int>()];
    mExhausted += g.at("exhausted").get<bool>();
    mShotsTotal += g.at("shots").get<int>();
    mMergesTotal += g.at("merges").get<long>();
    const auto& chains = g.at("chains");
    if (mChains.size() < chains.size()) mChains.resize(chains.size(), 0);
    for (size_t i = 0; i < chains.size(); ++i)
        mChains[i] += chains[i].get<long>();
    // INT32_MAX sorts after any real shot, so games that never held the amount still take part in
    // the quantiles. If 6 of 10 games never did, the median has rank 5, lands on INT32_MAX and is
    // shown as null by summary().
    for (size_t t = 0; t < 3; ++t)
        if (int at = g.at("reach")[t].get<int>(); at >= 0)
            mReach[t].add(at);
        else
            mReach[t].add(INT32_MAX);
    const auto& balance = g.at("balance");
    const std::vector<int>& points = balanceCheckpoints();
    // The tables are sized with the first game, one row of BALANCE_BINS per checkpoint. A set
    // without games therefore keeps them empty, and summary() gives it an empty curve.
    if (mBalanceBins.empty()) {
        mBalanceBins.assign(points.size(), std::vector<int>(BALANCE_BINS, 0));
        mBalanceSums.assign(points.size(), std::vector<int64_t>(BALANCE_BINS, 0));
    }
    // A game without balances is left out of the curve, so a checkpoint's total can be smaller
    // than the number of games.
    if (!balance.empty())
        for (size_t p = 0; p < points.size(); ++p) {
            // Past the end of a short list the last balance is repeated, so a finished game keeps
            // counting with its final money at the later checkpoints.
            int64_t cents = balance[std::min(p, balance.size() - 1)].get<int64_t>();
            size_t b = size_t(balanceBin(cents));
            ++mBalanceBins[p][b];
            mBalanceSums[p][b] += cents;
        }
    if (!g.at("failure").get<std::string>().empty())
        mFailures.push_back({{"index", g.at("index")},
                             {"seed", g.at("seed")},
                             {"shot", g.at("failed_shot")},
                             {"failure", g.at("failure")}});
}

// Changes nothing in the set, so it can be called between additions.
J SetSummary::summary() const {
    // The shot by which the median (or the best-off 10 %) of games held the amount: the
    // quantile of each game's first shot holding it, a game that never did counting as last.
    J reach = J::object();
    const char* names[3] = {"1", "10", "100"};
    for (size_t t = 0; t < 3; ++t) {
        auto show = [](int x) { return x == INT32_MAX ? J(nullptr) : J(x); };
        reach[names[t]] = {{"median", show(mReach[t].quantile(0.5))}, {"p90", show(mReach[t].quantile(0.1))}};
    }
    // Balance curve quantiles per checkpoint, from the bins.
    J curve = J::array();
    const std::vector<int>& points = balanceCheckpoints();
    int longest = mShots.max();
    for (size_t p = 0; p < mBalanceBins.size(); ++p) {
        // The first checkpoint at or beyond the longest game is still written. If that game had 55
        // shots, the curve ends at 60.
        if (p > 0 && points[p - 1] >= longest) break; // past the longest game nothing moves
        long total = 0;
        for (int c : mBalanceBins[p])
            total += c;
        // Uses the same nearest-rank rule as Tally::quantile, but on bins, and returns yuan. Two
        // games with 1000 and 1010 cents share bin 216, so either quantile reads as their mean,
        // 10.05. A checkpoint without games gives 0.
        auto q = [&](double f) {
            long need = long(std::ceil(f * double(total))), seen = 0;
            for (int b = 0; b < BALANCE_BINS; ++b) {
                seen += mBalanceBins[p][size_t(b)];
                if (seen >= std::max(1L, need) && mBalanceBins[p][size_t(b)] > 0)
                    return std::round(double(mBalanceSums[p][size_t(b)]) / mBalanceBins[p][size_t(b)]) / 100;
            }
            return 0.0;
        };
        curve.push_back({points[p], q(0.5), q(0.9)});
    }
    // mHighest is walked in numeric order and ordered_json keeps insertion order, so 16 comes
    // before 128 in the output, unlike with sorted text keys.
    J high = J::object();
    for (auto [num, count] : mHighest)
        high[std::to_string(num)] = count;
    J chains = J::object();
    // The keys are the merge counts themselves, starting at 1; reportHtml subtracts 1 again to get
    // back to an index.
    for (size_t i = 0; i < mChains.size(); ++i)
        chains[std::to_string(i + 1)] = mChains[i];
    long games = mScores.total();
    // The keys with a leading underscore carry the full tallies. reportHtml needs them because the
    // histograms here have a width chosen for each set alone, and bars of different sets only line
    // up after commonBins has binned the raw values again.
    return J{{"label", mLabel},
             {"bot", botName(mBot)},
             {"games", games},
             {"score", stats(mScores)},
             {"score_histogram", histogram(mScores, 20)},
             {"shots", stats(mShots)},
             {"shots_histogram", histogram(mShots, 20)},
             {"highest_number", high},
             {"merges_per_shot",
              mShotsTotal ? std::round(double(mMergesTotal) / double(mShotsTotal) * 1000) / 1000 : 0.0},
             {"chain_lengths", chains},
             {"coins_earned", stats(mCoins)},
             {"coins_spent", stats(mSpent)},
             {"envelopes", stats(mEnvelopes)},
             {"envelopes_histogram", histogram(mEnvelopes, 10)},
             {"balance_reach_shot", reach},
             {"balance_curve", curve},
             {"exhausted_share", games ? double(mExhausted) / double(games) : 0.0},
             {"failures", mFailures},
             {"_scores", tallyJson(mScores)},
             {"_shots", tallyJson(mShots)},
             {"_envelopes", tallyJson(mEnvelopes)}};
}

// `seed` and `games` are copied as given; `games` is not checked against what the sets counted.
// The sets keep their order, which decides the baseline of the comparison.
J report(const std::vector<SetSummary>& sets, uint32_t seed, uint64_t games) {
    J r;
    r["seed"] = seed;
    r["games"] = games;
    r["sets"] = J::array();
    for (const SetSummary& s : sets)
        r["sets"].push_back(s.summary());
    return r;
}

// Expects the JSON built by report(), with the underscore tallies still in it. Lookups on a const
// object with operator[] do not check that the key exists, so a key renamed in summary() has to be
// renamed here as well.
std::string reportHtml(const J& report) {
    const J& sets = report["sets"];
    std::vector<std::string> names;
    for (size_t i = 0; i < sets.size(); ++i)
        names.push_back(sets[i]["label"].get<std::string>() + " / " + sets[i]["bot"].get<std::string>());
    auto colour = [](size_t i) { return std::string(kColours[i % std::size(kColours)]); };
    auto values = [&](const char* key) {
        std::vector<J> v;
        for (auto& s : sets)
            v.push_back(s[key]);
        return v;
    };
    auto bars = [&](const std::string& title, const char* key, int bins, const std::string& xTitle) {
        std::vector<J> h = commonBins(values(key), bins);
        std::vector<Series> series;
        for (size_t i = 0; i < sets.size(); ++i)
            series.push_back({names[i], colour(i), countsOf(h[i])});
        // All histograms share one width, so the first one speaks for the others. The note on bin
        // width is added only when a bin covers more than a single value.
        const int width = h.empty() ? 1 : h[0]["width"].get<int>();
        return barChart(
            title, series, binLabels(h), "games",
            xTitle + (width > 1 ? ", bins " + std::to_string(width) + " wide (label: bin start)" : ""));
    };

    std::ostringstream o;
    o << "<!doctype html><html><head><meta charset='utf-8'><title>Balance lab</title><style>"
         "body{font:14px sans-serif;margin:24px;color:#222}table{border-collapse:collapse;margin:12px 0}"
         "td,th{border:1px solid #ccc;padding:4px "
         "8px;text-align:right}th:first-child,td:first-child{text-align:left}"
         "svg{margin:8px 12px 8px 0;background:#fafafa}.t{font-weight:bold;font-size:13px}.ax{stroke:#888}"
         ".x{font-size:10px;text-anchor:middle}.y{font-size:10px;text-anchor:end}.key "
         "span{display:inline-block;"
         "width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}.grid{stroke:#e2e2e2}"
         ".xt{font-size:11px;text-anchor:middle;fill:#555}.yt{font-size:11px;text-anchor:middle;fill:#555}"
         "td.d{color:#555;background:#f6f6f6}</style></head><body>"
      << "<h1>Balance lab</h1><p>" << report["games"] << " games per set, run seed " << report["seed"]
      << ".</p><p class='key'>";
    for (size_t i = 0; i < names.size(); ++i)
        o << "<span style='background:" << colour(i) << "'></span>" << esc(names[i]);
    o << "</p><table><tr><th>figure</th>";
    for (auto& n : names)
        o << "<th>" << esc(n) << "</th>";
    // Compared sets: each one's difference from the first, in columns of their own.
    for (size_t i = 1; i < names.size(); ++i)
        o << "<th>" << esc(names[i]) << " − " << esc(names[0]) << "</th>";
    o << "</tr>";
    // Rounds before choosing the sign, so a difference of -0.001 prints as a plain 0. The sign is
    // written separately as a typographic minus, hence fabs for the number.
    auto signedText = [](double v) {
        v = std::round(v * 100) / 100;
        std::ostringstream t;
        t << (v > 0 ? "+" : v < 0 ? "−" : "") << std::fabs(v);
        return t.str();
    };
    // Writes one cell per set from `get`, then one per further set from `diff` against the first,
    // matching the header columns. With a single set there are no difference cells. Both callbacks
    // return plain text, which is escaped here.
    auto row = [&](const std::string& label, auto get, auto diff) {
        o << "<tr><td>" << esc(label) << "</td>";
        for (auto& s : sets)
            o << "<td>" << esc(get(s)) << "</td>";
        for (size_t i = 1; i < sets.size(); ++i)
            o << "<td class='d'>" << esc(diff(sets[i], sets[0])) << "</td>";
        o << "</tr>";
    };
    // `key` is captured by value because the returned lambda outlives this call's parameter; the
    // other captures belong to reportHtml and live long enough.
    auto statDiff = [&](const char* key) {
        return [&, key](const J& s, const J& first) {
            return signedText(s[key]["median"].get<double>() - first[key]["median"].get<double>()) +
                   " (mean " + signedText(s[key]["mean"].get<double>() - first[key]["mean"].get<double>()) +
                   ")";
        };
    };
    auto stat = [](const J& s, const char* key) {
        const J& v = s[key];
        std::ostringstream t;
        t << v["median"] << " (p10 " << v["p10"] << ", p90 " << v["p90"] << ", mean " << v["mean"] << ")";
        return t.str();
    };
    row(
        "score", [&](const J& s) { return stat(s, "score"); }, statDiff("score"));
    row(
        "shots per game", [&](const J& s) { return stat(s, "shots"); }, statDiff("shots"));
    row(
        "merges per shot", [&](const J& s) { return s["merges_per_shot"].dump(); },
        [&](const J& s, const J& first) {
            return signedText(s["merges_per_shot"].get<double>() - first["merges_per_shot"].get<double>());
        });
    row(
        "coins earned", [&](const J& s) { return stat(s, "coins_earned"); }, statDiff("coins_earned"));
    row(
        "coins spent", [&](const J& s) { return stat(s, "coins_spent"); }, statDiff("coins_spent"));
    row(
        "red envelopes per game", [&](const J& s) { return stat(s, "envelopes"); }, statDiff("envelopes"));
    for (const char* yuan : {"1", "10", "100"}) {
        row(
            std::string("shot when the median / p90 game holds ") + yuan + " yuan",
            [&](const J& s) {
                const J& r = s["balance_reach_shot"][yuan];
                auto show = [](const J& v) { return v.is_null() ? std::string("never") : v.dump(); };
                return show(r["median"]) + " / " + show(r["p90"]);
            },
            [&](const J& s, const J& first) {
                // A difference needs a shot on both sides, so a dash stands in when either set
                // never reached the amount. A negative number means this set got there earlier
                // than the first one.
                const J &r = s["balance_reach_shot"][yuan], &f = first["balance_reach_shot"][yuan];
                auto d = [&](const char* q) {
                    return r[q].is_null() || f[q].is_null()
                               ? std::string("–")
                               : signedText(r[q].get<double>() - f[q].get<double>());
                };
                return d("median") + " / " + d("p90");
            });
    }
    row(
        "reward list exhausted",
        [&](const J& s) {
            std::ostringstream t;
            // Multiplying by 1000 and dividing by 10 keeps one decimal of the percentage: a share
            // of 0.1234 prints as 12.3 %.
            t << std::round(s["exhausted_share"].get<double>() * 1000) / 10 << " %";
            return t.str();
        },
        [&](const J& s, const J& first) {
            return signedText((s["exhausted_share"].get<double>() - first["exhausted_share"].get<double>()) *
                              100) +
                   " points";
        });
    row(
        "failed games", [&](const J& s) { return std::to_string(s["failures"].size()); },
        [&](const J& s, const J& first) {
            return signedText(double(s["failures"].size()) - double(first["failures"].size()));
        });
    o << "</table><div>";
    o << bars("Score", "_scores", 20, "score") << bars("Shots per game", "_shots", 20, "shots")
      << bars("Red envelopes per game", "_envelopes", 10, "red envelopes");
    {
        // The values are padded with zeros to the longest chain of any set, so the series have
        // equal length and the writes below stay in range.
        size_t longest = 0;
        for (auto& set : sets)
            longest = std::max(longest, set["chain_lengths"].size());
        std::vector<std::string> labels;
        for (size_t i = 1; i <= longest; ++i)
            labels.push_back(std::to_string(i));
        std::vector<Series> series;
        for (size_t i = 0; i < sets.size(); ++i) {
            Series s{names[i], colour(i), std::vector<double>(longest, 0)};
            double total = 0;
            for (auto& [k, v] : sets[i]["chain_lengths"].items())
                total += v.get<double>();
            // Counts of 3 and 1 become 75 % and 25 %. The lower limit of 1 avoids dividing by zero
            // when a set has no merging shot.
            for (auto& [k, v] : sets[i]["chain_lengths"].items())
                s.values[size_t(std::stoi(k) - 1)] =
                    std::round(v.get<double>() / std::max(1.0, total) * 1000) / 10;
            series.push_back(std::move(s));
        }
        o << barChart("Chain length: % of merging shots by the merges they made", series, labels,
                      "% of merging shots", "merges in the shot");
    }

    // Highest number reached: one bar group per power of two.
    std::map<int, std::vector<double>> high;
    // The integer map merges the numbers of all sets and sorts them by value. Resizing to the
    // number of sets fills in zero for a set in which no game ended with that number as its
    // highest.
    for (size_t i = 0; i < sets.size(); ++i)
        for (auto& [num, count] : sets[i]["highest_number"].items()) {
            auto& v = high[std::stoi(num)];
            v.resize(sets.size(), 0);
            v[i] = count.get<double>();
        }
    std::vector<std::string> labels;
    std::vector<Series> hs;
    for (size_t i = 0; i < sets.size(); ++i)
        hs.push_back({names[i], colour(i), {}});
    for (auto& [num, counts] : high) {
        labels.push_back(std::to_string(num));
        for (size_t i = 0; i < sets.size(); ++i)
            hs[i].values.push_back(counts[i]);
    }
    o << barChart("Highest number reached", hs, labels, "games", "highest number on the board");

    std::vector<Series> curves;
    std::vector<double> xs;
    for (size_t i = 0; i < sets.size(); ++i) {
        Series median{names[i] + " median", colour(i), {}}, p90{names[i] + " p90", colour(i), {}, true};
        const J& curve = sets[i]["balance_curve"];
        // Each curve starts at the first checkpoint and follows the same list, so a shorter
        // curve's shot numbers are the beginning of the longest one's. That lets all curves share
        // a single `xs`.
        if (curve.size() > xs.size()) {
            xs.clear();
            for (auto& point : curve)
                xs.push_back(point[0].get<double>());
        }
        for (auto& point : curve) {
            median.values.push_back(point[1].get<double>());
            p90.values.push_back(point[2].get<double>());
        }
        // The median must be pushed directly before its p90, since lineChart works out the line
        // width from the pair's position.
        curves.push_back(std::move(median));
        curves.push_back(std::move(p90));
    }
    o << lineChart("Balance by shot: median solid, 90th percentile dashed", curves, xs, "yuan");
    o << "</div>";
    // Index, seed and shot are streamed as JSON values. The failure text is fetched as a string
    // first, which drops the JSON quotes and lets it be escaped for the page.
    for (size_t i = 0; i < sets.size(); ++i) {
        const J& f = sets[i]["failures"];
        if (f.empty()) continue;
        o << "<h2>Failures: " << esc(names[i]) << "</h2><ul>";
        for (auto& x : f)
            o << "<li>game " << x["index"] << " (seed " << x["seed"] << ") at shot " << x["shot"] << ": "
              << esc(x["failure"].get<std::string>()) << "</li>";
        o << "</ul>";
    }
    o << "</body></html>\n";
    return o.str();
}

} // namespace km::lab
