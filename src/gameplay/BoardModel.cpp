/*
 * Plays the board's rules on a grid of numbers and reports each change as a step, with no engine
 * object involved. A shot, a hammer blow or a hand changes one cell and then runs settle(), which
 * alternates merges from check() with single-cell moves from rise() until neither applies. Blocks
 * gather towards the highest row, and place() and clear() keep mCount equal to the filled cells.
 * New numbers come from weights chosen by the highest number recorded so far, through a counted
 * random generator.
 */
#include "gameplay/BoardModel.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace km {

namespace {

// The power of two a number is, or -1.
int exponentOf(int64_t n) {
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and gives -1. The loop
    // below would find no end for other numbers.
    if (n <= 0 || (n & (n - 1)) != 0) return -1;
    int e = 0;
    while ((int64_t(1) << e) != n)
        ++e;
    return e;
}

constexpr int32_t DRAWN[12] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

} // namespace

// ---- draws ----

BoardDraws::BoardDraws(uint32_t seed, uint64_t index) : mEngine(seed), mSeed(seed) {
    // The index counts raw engine outputs, redrawn ones included, so seed and index together
    // resume the sequence at the same place.
    mEngine.discard(index);
    mIndex = index;
}

int BoardDraws::range(int lo, int hiExclusive) {
    // An empty range costs no output, so the index stays where it is.
    if (hiExclusive <= lo) return lo;
    const uint64_t span = uint64_t(int64_t(hiExclusive) - lo);
    // The game's own mapping: the top sliver of the 32-bit output is drawn again.
    const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % span);
    uint64_t x;
    // The limit is a multiple of the span, which keeps all remainders equally likely. For a span
    // of 100 it is 4294967200, and the 96 outputs from there up are drawn again.
    do {
        x = mEngine();
        ++mIndex;
    } while (x >= limit);
    return int(int64_t(lo) + int64_t(x % span));
}

// ---- set-up ----

BoardModel::BoardModel(const BoardRules& rules, BoardDraws draws) : mDraws(draws) {
    // Bit e of mNumbers says that the table has a row for 2^e; other numbers are left out and can
    // never be a merge result.
    for (int32_t n : rules.numbers)
        if (int e = exponentOf(n); e >= 0 && e < 31) mNumbers |= 1u << e;
    for (const BoardRules::Weights& w : rules.probabilities) {
        const int e = exponentOf(w.num);
        // A filled row has all >= 0, so the first row for a number wins over later duplicates.
        if (e < 0 || e >= int(mRows.size()) || mRows[size_t(e)].all >= 0) continue;
        DrawRow& row = mRows[size_t(e)];
        row.bound.fill(-1);
        int64_t total = 0;
        // Shares become running totals: 50, 0, 30 give the bounds 50, -1, 80 and all = 80. The -1
        // marks a number that cannot be drawn.
        for (size_t i = 0; i < w.pro.size(); ++i) {
            if (w.pro[i] <= 0) continue;
            // Shares past the 32-bit limit are left out rather than wrapped.
            if (total + w.pro[i] > std::numeric_limits<int32_t>::max()) break;
            total += w.pro[i];
            row.bound[i] = int32_t(total);
        }
        row.all = int32_t(total);
    }
}

void BoardModel::newGame(bool firstGame) {
    mCells = {};
    mCount = 0;
    mHighest = FIRST_HIGHEST;
    // With no reserve, the nextNumbers() call below puts one draw into both places. The merge
    // count and the random sequence are not reset here and run on into the new game.
    mReady = mReserve = 0;
    mScore = mCoins = 0;
    nextNumbers(firstGame);
}

int32_t BoardModel::draw(bool firstGame) {
    if (firstGame) return 2;
    const int e = exponentOf(mHighest);
    if (e < 0 || e >= int(mRows.size()) || mRows[size_t(e)].all < 0) return 2;
    const DrawRow& row = mRows[size_t(e)];
    // With the bounds 50, -1, 80 the draw is 0 to 79: 50 still gives 2, 51 gives 8.
    const int r = mDraws.range(0, row.all);
    // "At least the draw": a draw on a bound belongs to the lower number.
    for (size_t i = 0; i < row.bound.size(); ++i)
        if (row.bound[i] != -1 && row.bound[i] >= r) return DRAWN[i];
    return 2;
}

void BoardModel::nextNumbers(bool firstGame) {
    const int32_t num = draw(firstGame);
    // The old reserve moves up and the fresh draw waits behind it: reserve 4 and draw 8 leave 4
    // ready and 8 in reserve.
    mReady = mReserve > 0 ? mReserve : num;
    mReserve = num;
}

void BoardModel::setNext(int32_t ready, int32_t reserve) {
    mReady = ready;
    mReserve = reserve;
}

void BoardModel::raiseHighest(int32_t num) {
    if (num > mHighest) mHighest = num;
}

// ---- the board ----

int BoardModel::landingRow(int column) const {
    if (column < 0 || column >= COLUMNS) return -1;
    // Each block in the column takes one row off the top, so a full column ends at -1, which
    // shoot() refuses. The count gives the right cell only while the column has no gap.
    int r = ROWS - 1;
    for (int row = 0; row < ROWS; ++row)
        if (mCells[size_t(index({row, column}))].num > 0) --r;
    return r;
}

bool BoardModel::place(BoardCell cell, int32_t num, bool coin, bool held) {
    if (!cell.inside() || num <= 0) return false;
    Block& b = mCells[size_t(index(cell))];
    if (b.num > 0) return false;
    // The rising order number records age; rise() and saved() go by it.
    b = {num, coin, held, ++mOrder};
    ++mCount;
    return true;
}

void BoardModel::clear(BoardCell cell) {
    if (!cell.inside()) return;
    Block& b = mCells[size_t(index(cell))];
    // Clearing an empty cell must not lower mCount again: check() clears the same cell twice.
    if (b.num <= 0) return;
    b = {};
    --mCount;
}

int32_t BoardModel::mergeNumber(int32_t num, int k) const {
    if (k < 1 || k > 4 || num <= 0) return 0;
    // Each equal neighbour doubles the number, so 8 with two neighbours makes 32. The shift is
    // done in 64 bits so that a large number cannot overflow before the range test.
    const int e = exponentOf(int64_t(num) << k);
    if (e < 0 || e >= 31 || !(mNumbers & (1u << e))) return 0;
    return int32_t(int64_t(num) << k);
}

int32_t BoardModel::handNumber(BoardCell cell) const {
    if (!cell.inside()) return 0;
    // The hand doubles a block just as a merge with one neighbour would; an empty cell holds no
    // positive number and yields 0.
    return mergeNumber(at(cell).num, 1);
}

// Tries one merge around the cell. When it returns false the board is unchanged, but step may
// already have been overwritten.
bool BoardModel::check(BoardCell cell, BoardStep& step) {
    if (!cell.inside()) return false;
    Block& self = mCells[size_t(index(cell))];
    if (self.num <= 0) return false;
    step = {};
    // The order is up, down, left, right. The coins are paid in this order, and an upper neighbour
    // that matches is always from[0].
    const BoardCell around[4] = {{cell.row + 1, cell.column},
                                 {cell.row - 1, cell.column},
                                 {cell.row, cell.column - 1},
                                 {cell.row, cell.column + 1}};
    bool top = false;
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        const BoardCell c = around[i];
        if (!c.inside()) continue;
        const Block& n = mCells[size_t(index(c))];
        if (n.num != self.num || n.held) continue;
        if (i == 0) top = true;
        step.from[size_t(k++)] = c;
    }
    if (k == 0) return false;
    // Past the largest block there is, equal neighbours stay side by side.
    const int32_t result = mergeNumber(self.num, k);
    // The merge is refused as a whole; it is not tried again with fewer neighbours.
    if (result == 0) return false;

    step.checked = cell;
    step.merged = k;
    step.number = result;
    // Each pairing pays the number once when either side still shows a coin, and takes both.
    bool targetCoin = self.coin;
    // A lone match above pulls the checked block up into its cell, so from and into swap roles; in
    // the other cases the neighbours come to the checked cell.
    if (k == 1 && top) {
        const Block& upper = mCells[size_t(index(step.from[0]))];
        step.kind = BoardStep::Kind::TopMerge;
        step.into = step.from[0];
        step.from[0] = cell;
        step.coins[0] = self.coin || upper.coin ? self.num : 0;
    } else {
        step.kind = k == 1 ? BoardStep::Kind::SideMerge : BoardStep::Kind::ManyMerge;
        step.into = cell;
        // The checked block's coin is spent on the first pairing. A 4 with a coin, whose second of
        // three neighbours also has one, pays 4, 4 and 0.
        for (int i = 0; i < k; ++i) {
            const Block& n = mCells[size_t(index(step.from[size_t(i)]))];
            if (n.coin || targetCoin) {
                step.coins[size_t(i)] = self.num;
                targetCoin = false;
            }
        }
    }
    step.fromCount = k;
    step.score = k == 1 ? 8 : k == 2 ? 12 : k == 3 ? 20 : 0;
    step.coin = k >= 2;

    // self refers to a cell that is cleared below, so its order is copied first. The result
    // inherits it and keeps the checked block's age.
    const uint32_t order = self.order;
    for (int i = 0; i < k; ++i)
        clear(step.from[size_t(i)]);
    clear(step.checked);
    clear(step.into);
    mCells[size_t(index(step.into))] = {result, step.coin, false, order};
    // The clears took off k + 1 blocks and the result adds one, so a merge lowers the count by k.
    ++mCount;
    // The upward and the many-to-one merges record the new number; a side merge does not.
    if (step.kind != BoardStep::Kind::SideMerge) raiseHighest(result);

    // Counts pairings, not merges, and stops at the 32-bit maximum instead of wrapping.
    mMergeCount = int32_t(std::min<int64_t>(int64_t(mMergeCount) + k, std::numeric_limits<int32_t>::max()));
    mScore += step.score;
    mCoins += step.totalCoins();
    return true;
}

// Moves one block up by one cell, the oldest of those with a free cell above. Wider gaps close
// over repeated calls, with a check in between when settle() drives it.
bool BoardModel::rise(BoardStep& step) {
    int best = -1;
    for (int i = 0; i < CELLS; ++i) {
        const Block& b = mCells[size_t(i)];
        const int row = i / COLUMNS;
        // The row test must come before the look at the cell above, which would lie past the grid
        // for the top row.
        if (b.num <= 0 || row >= ROWS - 1 || mCells[size_t(i + COLUMNS)].num > 0) continue;
        if (best < 0 || b.order < mCells[size_t(best)].order) best = i;
    }
    if (best < 0) return false;
    step = {};
    step.kind = BoardStep::Kind::Rise;
    step.checked = {best / COLUMNS, best % COLUMNS};
    step.into = {step.checked.row + 1, step.checked.column};
    step.number = mCells[size_t(best)].num;
    step.coin = mCells[size_t(best)].coin;
    // The whole block moves, so it keeps its age, and mCount needs no change.
    mCells[size_t(best + COLUMNS)] = mCells[size_t(best)];
    mCells[size_t(best)] = {};
    return true;
}

bool BoardModel::envelopeDue(const EnvelopeInputs& inputs) const {
    return mMergeCount >= inputs.redDialogShow && inputs.nextRewardPays;
}

std::vector<SavedBlock> BoardModel::saved() const {
    std::vector<std::pair<uint32_t, SavedBlock>> list;
    list.reserve(size_t(mCount));
    for (int i = 0; i < CELLS; ++i)
        if (const Block& b = mCells[size_t(i)]; b.num > 0)
            list.push_back({b.order, {b.num, i / COLUMNS, i % COLUMNS, b.coin}});
    // Oldest first: restore() places the entries in list order, so the blocks get back their
    // relative ages.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SavedBlock> out;
    out.reserve(list.size());
    for (const auto& e : list)
        out.push_back(e.second);
    return out;
}

// ---- moves ----

void BoardModel::add(MoveOutcome& out, const BoardStep& step) {
    out.steps.push_back(step);
    out.score += step.score;
    out.coins += step.totalCoins();
    out.merged += step.merged;
}

// From a block's check (or straight from the settle step) to rest: merges follow the merged
// block, the end of the shot opens the first envelope or ends the game, rises check again.
void BoardModel::settle(const EnvelopeInputs& inputs, bool checkFirst, MoveOutcome& out) {
    bool first = inputs.firstGame;
    bool checking = checkFirst;
    BoardCell active = out.landed;
    // The loop ends because every merge removes at least one block and every rise brings one
    // nearer to the top row.
    for (;;) {
        if (checking) {
            BoardStep step;
            if (check(active, step)) {
                add(out, step);
                active = step.into;
                continue;
            }
            out.chainEnd = active;
            // Cleared after use, so one move reports the first envelope once, however many chains
            // it has.
            if (first) {
                out.firstEnvelope = true;
                first = false;
            }
            if (full()) out.lost = true;
        }
        BoardStep step;
        if (rise(step)) {
            add(out, step);
            active = step.into;
            checking = true;
            continue;
        }
        out.envelopeDue = envelopeDue(inputs);
        return;
    }
}

MoveOutcome BoardModel::shoot(int column, const EnvelopeInputs& inputs) {
    MoveOutcome out;
    const int row = landingRow(column);
    // A refused shot returns before the draw, so the ready and reserve numbers stay.
    if (row < 0) return out;
    place({row, column}, mReady > 0 ? mReady : 2);
    // The next pair is drawn at the release, from the highest number before this shot's merges.
    nextNumbers(inputs.firstGame);
    out.done = true;
    out.landed = {row, column};
    out.steps.reserve(8);
    settle(inputs, true, out);
    return out;
}

MoveOutcome BoardModel::hammer(BoardCell cell, const EnvelopeInputs& inputs) {
    MoveOutcome out;
    if (!cell.inside() || at(cell).num <= 0) return out;
    clear(cell);
    out.done = true;
    out.landed = cell;
    out.removed.push_back(cell);
    // The struck cell is empty now, so there is nothing to check; settling starts with the blocks
    // below moving up.
    settle(inputs, false, out);
    return out;
}

MoveOutcome BoardModel::hand(BoardCell cell, const EnvelopeInputs& inputs) {
    MoveOutcome out;
    // Zero covers a cell off the board, an empty one and a doubled number without a table row.
    const int32_t num = handNumber(cell);
    if (num == 0) return out;
    // The hand records no highest number and keeps the block's coin.
    mCells[size_t(index(cell))].num = num;
    out.done = true;
    out.landed = cell;
    settle(inputs, true, out);
    return out;
}

MoveOutcome BoardModel::revive() {
    MoveOutcome out;
    out.done = true;
    // Empties the three lowest rows. Columns stack from the top, so this opens no gap and needs no
    // settling.
    for (int row = 0; row <= 2; ++row)
        for (int column = 0; column < COLUMNS; ++column)
            if (at({row, column}).num > 0) {
                out.removed.push_back({row, column});
                clear({row, column});
            }
    return out;
}

MoveOutcome BoardModel::restore(const std::vector<SavedBlock>& saved, std::vector<BoardDrop>* drops) {
    MoveOutcome out;
    mCells = {};
    mCount = 0;
    int32_t highest = FIRST_HIGHEST;
    for (size_t i = 0; i < saved.size(); ++i) {
        const SavedBlock& e = saved[i];
        const BoardCell cell{e.Row, e.Column};
        const int e2 = exponentOf(e.Num);
        using Why = BoardDrop::Why;
        // The first failing test gives the reason. Row and column come first, so at() is asked
        // only about cells on the board, and the TooMany limit keeps at least one cell free.
        std::optional<Why> why;
        if (e.Row < 0 || e.Row >= ROWS)
            why = Why::RowOutside;
        else if (e.Column < 0 || e.Column >= COLUMNS)
            why = Why::ColumnOutside;
        else if (e2 < 0 || e2 >= 31 || !(mNumbers & (1u << e2)))
            why = Why::UnknownNumber;
        else if (mCount >= CELLS - 1)
            why = Why::TooMany;
        else if (at(cell).num > 0)
            why = Why::CellTaken;
        if (why) {
            ++out.dropped;
            if (drops) drops->push_back({int(i), *why});
            continue;
        }
        place(cell, e.Num, e.HaveCoin);
        highest = std::max(highest, e.Num);
    }
    // Dropped entries can leave holes in a column, which landingRow() could not cope with. Equal
    // neighbours are not merged here.
    closeColumns();
    // A higher number already recorded stays, since this can only raise it.
    raiseHighest(highest);
    out.done = true;
    return out;
}

// Shots land by counting a column's blocks, so a column stacks from the top with no gap.
void BoardModel::closeColumns() {
    for (int column = 0; column < COLUMNS; ++column) {
        // to is the next slot to fill from the top and is never below row, so no unread block is
        // overwritten. Blocks at ROWS - 2 and ROWS - 4 end at ROWS - 1 and ROWS - 2.
        int to = ROWS - 1;
        for (int row = ROWS - 1; row >= 0; --row) {
            Block& b = mCells[size_t(index({row, column}))];
            if (b.num <= 0) continue;
            if (row != to) {
                mCells[size_t(index({to, column}))] = b;
                b = {};
            }
            --to;
        }
    }
}

} // namespace km
